// Starting a helper program from a benchmark without making the next timed job dearer.
//
// QProcess forks. A fork marks every writable page of this process copy-on-write, and a benchmark
// that holds a large data set then pays one page fault for each of those pages that its next job
// writes to (a shared string's reference count is enough): at 100,000 messages that is some 18,000
// faults and several times the job's own processor time. posix_spawn starts the program without
// copying the process's memory map (glibc shares it with the child until the child's exec), so the
// pages stay as they were.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace bench {

// Runs program (looked up on PATH) with the arguments to its end; true when it exited with 0.
// Its output goes where this process's goes.
inline bool runProgram(const QString &program, const QStringList &arguments)
{
    std::vector<QByteArray> words { QFile::encodeName(program) };
    for (const QString &argument : arguments)
        words.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv.front(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace bench
