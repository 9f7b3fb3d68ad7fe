// Linked into every test program (tr_add_qtest), so that none can write into the home of the user
// who runs the suite or leave anything in the machine's temporary folder: before main() runs, the
// program gets a folder of its own below the temporary folder it was given, with HOME and the
// temporary folder inside it (Qt makes its runtime folder there too), and the folder goes when the program
// ends. What a test writes through the home (the data folder, settings, caches, logs) or through
// a temporary folder it forgot to remove goes with it. Nor do the Python programs a test starts
// write into the source tree: the byte code of the modules they import beside them is not kept.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Removes a folder with everything in it, also what a test left without write permission.
void removeTree(const fs::path &root)
{
    std::error_code error, ignored;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    // Each folder is opened to writing before the walk goes into it.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        if (it->symlink_status(ignored).type() == fs::file_type::directory)
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root, ignored);
}

class ProcessHome {
public:
    ProcessHome()
    {
        ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
        // A test program started by a test keeps the home and folders that test gave it: they lie
        // inside the starting program's own folder, which goes with it.
        if (std::getenv("TR_TEST_PROCESS_HOME"))
            return;
        const char *given = std::getenv("TMPDIR");
        std::string pattern = (given && *given ? std::string(given) : std::string("/tmp")) + "/"
            + program_invocation_short_name + "-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return;
        m_root = pattern;
        for (const char *name : { "home", "tmp" })
            ::mkdir((m_root + "/" + name).c_str(), 0700);
        ::setenv("HOME", (m_root + "/home").c_str(), 1);
        ::setenv("TMPDIR", (m_root + "/tmp").c_str(), 1);
        ::setenv("TR_TEST_PROCESS_HOME", m_root.c_str(), 1);
        // The runner's own places for configuration, data and caches would lead past HOME into
        // its real home, and its runtime folder is the session's own. Without one Qt makes a runtime
        // folder in the temporary folder.
        for (const char *name :
            { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR" })
            ::unsetenv(name);
    }

    ~ProcessHome()
    {
        if (!m_root.empty())
            removeTree(m_root);
    }

private:
    std::string m_root;
};

const ProcessHome processHome;

} // namespace
