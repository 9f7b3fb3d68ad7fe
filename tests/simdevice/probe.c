/* A line-driven client of the simulated device through the real libimobiledevice: each line on
 * standard input is one command, its output ends with the line "= <result code>". No Debian tool
 * of libimobiledevice 1.3 speaks AFC, the installation proxy, the notification proxy or mobile
 * sync, or stops a backup where a test needs it, so the tests drive those services through this
 * program. */

#include <libimobiledevice/afc.h>
#include <libimobiledevice/installation_proxy.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/mobilebackup2.h>
#include <libimobiledevice/mobilesync.h>
#include <libimobiledevice/notification_proxy.h>
#include <plist/plist.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The one device handle that every service client here is opened on; the "device" command frees
   every client built on it before it replaces the handle. */
static idevice_t device;
/* Lockdown client opened by "device" and used by get, set, tethered, pair, session, start, goodbye
   and the "afc" command, which starts its service through it. */
static lockdownd_client_t lockdown;
/* AFC client shared by all file commands; "afc" builds it and "device" or a second "afc" frees it. */
static afc_client_t afc;
/* Kept between input lines so a mobile sync session can be driven one step per line; "sync-free"
   and "device" clear it. */
static mobilesync_client_t sync_client;
/* Kept between input lines so the backup protocol can be answered one message per line;
   "mb2-close" and "device" clear it. */
static mobilebackup2_client_t backup_client;
/* Handles from "open", addressed by index in later commands: the first open prints "file 0", the
   next "file 1", and "close" frees no slot, so indices keep counting up. */
static uint64_t held_files[16];
static int held_count;

/* Seconds to wait for events that the device sends on its own. A wait ends when they are there,
 * so the bound only stops a hung run and can be wide enough for a slow, loaded machine. */
#define PATIENCE 60

/* Guards the event buffer, which library callback threads fill and the main thread drains. */
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
/* Up to 64 recorded lines of at most 159 characters each, in arrival order. */
static char events[64][160];
static int event_count;

/* Appends one line under the lock and wakes every waiter; once 64 lines are held, further lines
   are dropped until wait_recorded empties the buffer. */
static void record(const char *text)
{
    pthread_mutex_lock(&mutex);
    if (event_count < 64)
        snprintf(events[event_count++], sizeof events[0], "%s", text);
    pthread_cond_broadcast(&cond);
    pthread_mutex_unlock(&mutex);
}

/* Called on a library thread for each device event; event values 1 to 3 map to add, remove and
   paired, any other value to "?", giving lines such as "event add UDID usb". */
static void on_device_event(const idevice_event_t *event, void *user)
{
    static const char *kinds[] = { "?", "add", "remove", "paired" };
    char line[160];
    snprintf(line, sizeof line, "event %s %s %s", kinds[event->event <= 3 ? event->event : 0], event->udid,
        event->conn_type == CONNECTION_NETWORK ? "network" : "usb");
    record(line);
}

/* Called on the notification proxy's thread for each observed name; long names are cut to fit the
   160-byte line. */
static void on_notification(const char *name, void *user)
{
    char line[160];
    snprintf(line, sizeof line, "notification %s", name);
    record(line);
}

/* Prints and forgets the recorded lines once `want` are there or after `seconds`. */
static int wait_recorded(int want, int seconds)
{
    /* pthread_cond_timedwait takes an absolute CLOCK_REALTIME deadline, so the bound is now plus
       the given seconds, e.g. 60 seconds from the call. */
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    pthread_mutex_lock(&mutex);
    /* The loop checks the count again after every wakeup and stops once `want` lines are there or
       the wait fails, such as on timeout; with want 0 it does not wait at all. */
    while (event_count < want && pthread_cond_timedwait(&cond, &mutex, &until) == 0) { }
    int n = event_count;
    for (int i = 0; i < n; i++)
        printf("%s\n", events[i]);
    /* Clearing the count means the next wait sees only lines recorded after this one. */
    event_count = 0;
    pthread_mutex_unlock(&mutex);
    return n;
}

/* Strings, booleans and unsigned integers print as one plain line; any other type prints as an XML
   plist, so dictionaries keep their structure. */
static void print_value(plist_t node)
{
    char *s = NULL;
    uint32_t len = 0;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING:
        plist_get_string_val(node, &s);
        printf("%s\n", s);
        break;
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        printf("%s\n", b ? "true" : "false");
        break;
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        printf("%llu\n", (unsigned long long)u);
        break;
    }
    default:
        plist_to_xml(node, &s, &len);
        fwrite(s, 1, len, stdout);
        break;
    }
    /* Only the string and XML branches fill `s`; the others leave it NULL, and free(NULL) does
       nothing. */
    free(s);
}

/* A "-" word stands for NULL, so "get - -" sends no domain and no key to lockdown. */
static const char *arg_or_null(const char *a)
{
    return (a && strcmp(a, "-") != 0) ? a : NULL;
}

/* AFC answers as one NULL-terminated array alternating key and value; e.g.
   {"st_size","12","st_ifmt","S_IFREG",NULL} prints two lines, and a key with no value after it
   ends the loop. */
static void print_pairs(char **list)
{
    for (int i = 0; list && list[i] && list[i + 1]; i += 2)
        printf("%s=%s\n", list[i], list[i + 1]);
}

/* Prints "app ID|NAME|KEYS", where KEYS is the number of entries in the app's dictionary, which
   shows how far ReturnAttributes narrowed them; a missing field prints empty. */
static void print_app(plist_t app)
{
    char *id = NULL, *bundle_name = NULL;
    plist_t n = plist_dict_get_item(app, "CFBundleIdentifier");
    if (n)
        plist_get_string_val(n, &id);
    n = plist_dict_get_item(app, "CFBundleName");
    if (n)
        plist_get_string_val(n, &bundle_name);
    printf("app %s|%s|%u\n", id ? id : "", bundle_name ? bundle_name : "", plist_dict_get_size(app));
    free(id);
    free(bundle_name);
}

/* Runs on the library's status thread: records one line per batch, then "status Complete". */
static void on_browse_batch(plist_t command, plist_t status, void *user)
{
    uint64_t total = 0, index = 0, amount = 0;
    plist_t list = NULL;
    char *name = NULL;
    char line[160];
    /* A BrowsingApplications status carries one page of the list, recorded as e.g. "batch 0+20 of
       45"; any other status name, including the final one, is recorded as "status NAME". */
    instproxy_status_get_name(status, &name);
    if (name && strcmp(name, "BrowsingApplications") == 0) {
        instproxy_status_get_current_list(status, &total, &index, &amount, &list);
        snprintf(line, sizeof line, "batch %llu+%llu of %llu", (unsigned long long)index,
            (unsigned long long)amount, (unsigned long long)total);
        /* Only the counts are recorded, so the page's list is freed here. */
        plist_free(list);
    } else {
        snprintf(line, sizeof line, "status %s", name ? name : "(none)");
    }
    record(line);
    free(name);
}

/* Prints "(none)" for a missing node so the reader still gets a line for an empty result. */
static void print_xml(plist_t node)
{
    char *xml = NULL;
    uint32_t len = 0;
    if (!node) {
        printf("(none)\n");
        return;
    }
    plist_to_xml(node, &xml, &len);
    fwrite(xml, 1, len, stdout);
    free(xml);
}

/* sync-start CLASS [DEVICE_ANCHOR] | sync-all | sync-changes | sync-next | sync-ack | sync-ready |
 * sync-send PLIST_FILE [last] | sync-finish | sync-cancel REASON | sync-free */
static int run_sync(const char *step, int argc, char **argv)
{
    /* The sync client is made once and reused by later starts; the device anchor comes from the
       third word or "---", the computer anchor is fixed. */
    if (strcmp(step, "start") == 0) {
        if (!sync_client) {
            int rc = mobilesync_client_start_service(device, &sync_client, "simprobe");
            if (rc != 0)
                return rc;
        }
        mobilesync_anchors_t anchors = mobilesync_anchors_new(argc > 2 ? argv[2] : "---", "2024-01-02T03:04:05");
        mobilesync_sync_type_t type = 0;
        uint64_t version = 0;
        char *error = NULL;
        /* argv[1] is the data class; success prints the sync type and version, failure prints the
           device's error text. */
        int rc = mobilesync_start(sync_client, argv[1], anchors, 106, &type, &version, &error);
        mobilesync_anchors_free(anchors);
        if (rc == 0)
            printf("type %d version %llu\n", (int)type, (unsigned long long)version);
        else
            printf("error %s\n", error ? error : "");
        free(error);
        return rc;
    }
    /* Every step except "start" needs a client from an earlier start; -1000 reports that none
       exists. */
    if (!sync_client)
        return -1000;
    if (strcmp(step, "all") == 0)
        return mobilesync_get_all_records_from_device(sync_client);
    if (strcmp(step, "changes") == 0)
        return mobilesync_get_changes_from_device(sync_client);
    if (strcmp(step, "next") == 0) { /* "last 0|1", then the records as XML */
        plist_t entities = NULL, actions = NULL;
        uint8_t last = 0;
        /* On success prints whether the device marked this batch as its last, then the records. */
        int rc = mobilesync_receive_changes(sync_client, &entities, &last, &actions);
        if (rc == 0) {
            printf("last %d\n", last);
            print_xml(entities);
        }
        plist_free(entities);
        plist_free(actions);
        return rc;
    }
    if (strcmp(step, "ack") == 0)
        return mobilesync_acknowledge_changes_from_device(sync_client);
    if (strcmp(step, "ready") == 0)
        return mobilesync_ready_to_send_changes_from_computer(sync_client);
    if (strcmp(step, "send") == 0) { /* the remapping as XML, or "(none)" */
        /* The file holds the records as an XML plist; -1001 means it could not be opened and -1002
           that it did not parse. */
        FILE *in = fopen(argv[1], "rb");
        if (!in)
            return -1001;
        /* Static so the 1 MiB buffer is not on the stack; a longer file is read only up to that
           size. */
        static char xml[1 << 20];
        size_t n = fread(xml, 1, sizeof xml, in);
        fclose(in);
        plist_t entities = NULL, mapping = NULL;
        plist_from_xml(xml, (uint32_t)n, &entities);
        if (!entities)
            return -1002;
        /* A third word "last" marks this batch as the computer's final one; afterwards the
           device's identifier remapping is read and printed. */
        int rc = mobilesync_send_changes(sync_client, entities, argc > 2 && strcmp(argv[2], "last") == 0, NULL);
        plist_free(entities);
        if (rc != 0)
            return rc;
        rc = mobilesync_remap_identifiers(sync_client, &mapping);
        if (rc == 0)
            print_xml(mapping);
        plist_free(mapping);
        return rc;
    }
    if (strcmp(step, "finish") == 0)
        return mobilesync_finish(sync_client);
    if (strcmp(step, "cancel") == 0)
        return mobilesync_cancel(sync_client, argc > 1 ? argv[1] : "cancelled");
    /* Clearing the pointer lets a later "sync-start" create a new client. */
    if (strcmp(step, "free") == 0) {
        int rc = mobilesync_client_free(sync_client);
        sync_client = NULL;
        return rc;
    }
    /* Unknown steps return -9999, the same code as an unknown command. */
    printf("unknown sync step %s\n", step);
    return -9999;
}

/* A computer side of the backup protocol that answers by hand, for the steps no complete
 * client lets a test stop at: mb2-open [VERSION...] | mb2-request NAME [OPTION=true|false...] |
 * mb2-recv | mb2-status CODE [INTEGER|dict] | mb2-name TEXT | mb2-close */
static int run_backup(const char *step, int argc, char **argv)
{
    /* The backup client is made once; with no version words the probe offers 2.0 and 2.1,
       otherwise the given numbers replace that list, at most 8 of them. */
    if (strcmp(step, "open") == 0) {
        if (!backup_client) {
            int rc = mobilebackup2_client_start_service(device, &backup_client, "simprobe");
            if (rc != 0)
                return rc;
        }
        double versions[8] = { 2.0, 2.1 };
        char count = 2;
        if (argc > 1) {
            count = 0;
            for (int i = 1; i < argc && count < 8; i++)
                versions[(int)count++] = atof(argv[i]);
        }
        double chosen = 0;
        /* The chosen version is printed even when the exchange fails, as 0.0 if it was never set. */
        int rc = mobilebackup2_version_exchange(backup_client, versions, count, &chosen);
        printf("version %.1f\n", chosen);
        return rc;
    }
    /* Every step except "open" needs a client from an earlier open. */
    if (!backup_client)
        return -1000;
    /* argv[1] is the request name; each OPTION=VALUE word becomes a boolean, true only for the
       exact text "true", and words without "=" are ignored. */
    if (strcmp(step, "request") == 0) {
        plist_t options = plist_new_dict();
        for (int i = 2; i < argc; i++) {
            char *eq = strchr(argv[i], '=');
            if (eq) {
                *eq = 0;
                plist_dict_set_item(options, argv[i], plist_new_bool(strcmp(eq + 1, "true") == 0));
            }
        }
        char *udid = NULL;
        /* The device's own UDID is sent both as the target and as the source identifier. */
        idevice_get_udid(device, &udid);
        int rc = mobilebackup2_send_request(backup_client, argv[1], udid, udid, options);
        free(udid);
        plist_free(options);
        return rc;
    }
    if (strcmp(step, "recv") == 0) { /* the message's name; for the final one "code N TEXT" */
        plist_t message = NULL;
        char *name = NULL;
        /* On success prints the message name; for DLMessageProcessMessage the second array element
           is the body dictionary, whose ErrorCode and ErrorDescription are printed, zero and empty
           when absent. */
        int rc = mobilebackup2_receive_message(backup_client, &message, &name);
        if (rc == 0) {
            printf("%s\n", name ? name : "(none)");
            plist_t body = plist_array_get_item(message, 1);
            if (name && strcmp(name, "DLMessageProcessMessage") == 0 && plist_get_node_type(body) == PLIST_DICT) {
                uint64_t code = 0;
                char *text = NULL;
                plist_t node = plist_dict_get_item(body, "ErrorCode");
                if (node)
                    plist_get_uint_val(node, &code);
                node = plist_dict_get_item(body, "ErrorDescription");
                if (node)
                    plist_get_string_val(node, &text);
                printf("code %llu %s\n", (unsigned long long)code, text ? text : "");
                free(text);
            }
        }
        free(name);
        plist_free(message);
        return rc;
    }
    /* argv[1] is the status code; a third word "dict" sends an empty dictionary, a number sends
       that integer, and no third word sends no value. */
    if (strcmp(step, "status") == 0) {
        plist_t value = NULL;
        if (argc > 2)
            value = strcmp(argv[2], "dict") == 0 ? plist_new_dict() : plist_new_uint(strtoull(argv[2], NULL, 10));
        int rc = mobilebackup2_send_status_response(backup_client, atoi(argv[1]), NULL, value);
        plist_free(value);
        return rc;
    }
    /* The raw stream frames a name as a 4-byte big-endian length then its bytes, e.g. "ab" goes
       out as 0,0,0,2 then "ab", 6 bytes in all. */
    if (strcmp(step, "name") == 0) { /* mb2-name TEXT: one name of the raw file stream */
        uint32_t length = (uint32_t)strlen(argv[1]), sent = 0;
        char buf[1024];
        buf[0] = (char)(length >> 24), buf[1] = (char)(length >> 16), buf[2] = (char)(length >> 8), buf[3] = (char)length;
        memcpy(buf + 4, argv[1], length);
        return mobilebackup2_send_raw(backup_client, buf, length + 4, &sent);
    }
    if (strcmp(step, "close") == 0) { /* says DLMessageDisconnect and leaves */
        int rc = mobilebackup2_client_free(backup_client);
        backup_client = NULL;
        return rc;
    }
    printf("unknown backup step %s\n", step);
    return -9999;
}

/* Splits the line into at most 8 words at spaces, tabs and the newline; later words are dropped,
   and an empty line returns 0 so main still prints "= 0". */
static int run(char *line)
{
    char *argv[8] = { 0 };
    int argc = 0;
    for (char *t = strtok(line, " \t\n"); t && argc < 8; t = strtok(NULL, " \t\n"))
        argv[argc++] = t;
    if (argc == 0)
        return 0;
    const char *cmd = argv[0];

    /* Prints each device as "UDID usb" or "UDID network" and returns the lookup's result code. */
    if (strcmp(cmd, "list") == 0) {
        idevice_info_t *list = NULL;
        int count = 0;
        int rc = idevice_get_device_list_extended(&list, &count);
        for (int i = 0; i < count; i++)
            printf("%s %s\n", list[i]->udid, list[i]->conn_type == CONNECTION_NETWORK ? "network" : "usb");
        if (list)
            idevice_device_list_extended_free(list);
        return rc;
    }
    /* Device events then arrive through on_device_event and are read with "wait". */
    if (strcmp(cmd, "subscribe") == 0)
        return idevice_event_subscribe(on_device_event, NULL);
    if (strcmp(cmd, "wait") == 0) /* wait N [SECONDS]: recorded events and notifications */
        return wait_recorded(atoi(argv[1]), argc > 2 ? atoi(argv[2]) : PATIENCE);
    if (strcmp(cmd, "device") == 0) { /* device UDID [plain]: handle plus lockdown client */
        /* Every service client depends on the lockdown client and the device, so they are freed
           first, then lockdown, then the device handle. */
        if (afc) {
            afc_client_free(afc);
            afc = NULL;
        }
        if (sync_client) {
            mobilesync_client_free(sync_client);
            sync_client = NULL;
        }
        if (backup_client) {
            mobilebackup2_client_free(backup_client);
            backup_client = NULL;
        }
        if (lockdown) {
            lockdownd_client_free(lockdown);
            lockdown = NULL;
        }
        if (device) {
            idevice_free(device);
            device = NULL;
        }
        /* The device is looked up through usbmuxd only; "plain" opens lockdown without the
           handshake, any other form performs it. */
        int rc = idevice_new_with_options(&device, argv[1], IDEVICE_LOOKUP_USBMUX);
        if (rc != 0)
            return rc;
        if (argc > 2 && strcmp(argv[2], "plain") == 0)
            return lockdownd_client_new(device, &lockdown, "simprobe");
        return lockdownd_client_new_with_handshake(device, &lockdown, "simprobe");
    }
    if (strcmp(cmd, "get") == 0) { /* get DOMAIN|- KEY|- */
        plist_t value = NULL;
        /* Prints the value only when lockdown returned one; the result code is returned either
           way. */
        int rc = lockdownd_get_value(lockdown, arg_or_null(argv[1]), arg_or_null(argv[2]), &value);
        if (value) {
            print_value(value);
            plist_free(value);
        }
        return rc;
    }
    if (strcmp(cmd, "set") == 0) /* set DOMAIN|- KEY STRING */
        return lockdownd_set_value(lockdown, arg_or_null(argv[1]), argv[2], plist_new_string(argv[3]));
    /* "off" sets DisableTethered to true; "on" or any other word sets it to false. */
    if (strcmp(cmd, "tethered") == 0) { /* tethered CLASS_SHORT_NAME on|off: the sync switch */
        plist_t value = plist_new_dict();
        plist_dict_set_item(value, "DisableTethered", plist_new_bool(strcmp(argv[2], "off") == 0));
        return lockdownd_set_value(lockdown, "com.apple.mobile.tethered_sync", argv[1], value);
    }
    if (strcmp(cmd, "pair") == 0)
        return lockdownd_pair(lockdown, NULL);
    if (strcmp(cmd, "session") == 0) { /* session HOST_ID: StopSession first when one runs */
        int ssl = 0;
        char *id = NULL;
        /* Prints whether the session switched the connection to SSL; the session identifier is not
           kept. */
        int rc = lockdownd_start_session(lockdown, argv[1], &id, &ssl);
        printf("ssl %d\n", ssl);
        free(id);
        return rc;
    }
    /* Any third word, not only "escrow", selects the escrow-bag form; the output states only
       whether the port is positive, so it does not change from run to run. */
    if (strcmp(cmd, "start") == 0) { /* start SERVICE [escrow] */
        lockdownd_service_descriptor_t service = NULL;
        int rc = (argc > 2) ? lockdownd_start_service_with_escrow_bag(lockdown, argv[1], &service)
                            : lockdownd_start_service(lockdown, argv[1], &service);
        if (service) {
            printf("port-ok %d ssl %d\n", service->port > 0, service->ssl_enabled);
            lockdownd_service_descriptor_free(service);
        }
        return rc;
    }
    if (strcmp(cmd, "goodbye") == 0)
        return lockdownd_goodbye(lockdown);

    /* AFC */
    if (strcmp(cmd, "afc") == 0) {
        /* Each "afc" starts the service anew; the old client is freed only after the new service
           has started. */
        lockdownd_service_descriptor_t service = NULL;
        int rc = lockdownd_start_service(lockdown, AFC_SERVICE_NAME, &service);
        if (rc != 0)
            return rc;
        if (afc) { /* a second "afc" starts over on a new connection */
            afc_client_free(afc);
            afc = NULL;
        }
        rc = afc_client_new(device, service, &afc);
        lockdownd_service_descriptor_free(service);
        return rc;
    }
    /* Prints one entry name per line for the directory in argv[1]. */
    if (strcmp(cmd, "ls") == 0) {
        char **names = NULL;
        int rc = afc_read_directory(afc, argv[1], &names);
        for (int i = 0; names && names[i]; i++)
            printf("%s\n", names[i]);
        if (names)
            afc_dictionary_free(names);
        return rc;
    }
    /* Both commands return the same key/value list form, so one printing path serves them. */
    if (strcmp(cmd, "stat") == 0 || strcmp(cmd, "devinfo") == 0) {
        char **info = NULL;
        int rc = strcmp(cmd, "stat") == 0 ? afc_get_file_info(afc, argv[1], &info)
                                          : afc_get_device_info(afc, &info);
        print_pairs(info);
        if (info)
            afc_dictionary_free(info);
        return rc;
    }
    /* Prints the size of each read, e.g. a 20000-byte file gives "chunks 8192 8192 3616"; the loop
       ends on a zero-byte read or a failing one, whose code is returned. */
    if (strcmp(cmd, "download") == 0) { /* download DEVICE_PATH LOCAL_FILE: 8192-byte reads */
        uint64_t handle = 0;
        int rc = afc_file_open(afc, argv[1], AFC_FOPEN_RDONLY, &handle);
        if (rc != 0)
            return rc;
        FILE *out = fopen(argv[2], "wb");
        char buf[8192];
        uint32_t got = 0;
        printf("chunks");
        while ((rc = afc_file_read(afc, handle, buf, sizeof buf, &got)) == 0 && got > 0) {
            fwrite(buf, 1, got, out);
            printf(" %u", got);
        }
        printf("\n");
        fclose(out);
        afc_file_close(afc, handle);
        return rc;
    }
    /* Returns -1000 when the local file cannot be opened; writing stops at the first failing
       write, and the remote file is closed only when it was opened. */
    if (strcmp(cmd, "upload") == 0) { /* upload LOCAL_FILE DEVICE_PATH */
        FILE *in = fopen(argv[1], "rb");
        if (!in)
            return -1000;
        uint64_t handle = 0;
        int rc = afc_file_open(afc, argv[2], AFC_FOPEN_WRONLY, &handle);
        char buf[8192];
        size_t n;
        while (rc == 0 && (n = fread(buf, 1, sizeof buf, in)) > 0) {
            uint32_t written = 0;
            rc = afc_file_write(afc, handle, buf, (uint32_t)n, &written);
        }
        fclose(in);
        if (handle)
            afc_file_close(afc, handle);
        return rc;
    }
    /* MODE is passed to AFC as the given number; only a successful open with a free slot prints an
       index. */
    if (strcmp(cmd, "open") == 0) { /* open PATH MODE: kept open for lock, seek, ... */
        uint64_t handle = 0;
        int rc = afc_file_open(afc, argv[1], (afc_file_mode_t)atoi(argv[2]), &handle);
        if (rc == 0 && held_count < 16) {
            held_files[held_count] = handle;
            printf("file %d\n", held_count++);
        }
        return rc;
    }
    /* Words are split at spaces, so TEXT is one word; prints how many bytes the device took. */
    if (strcmp(cmd, "write") == 0) { /* write N TEXT */
        uint32_t written = 0;
        int rc = afc_file_write(afc, held_files[atoi(argv[1])], argv[2], (uint32_t)strlen(argv[2]), &written);
        printf("written %u\n", written);
        return rc;
    }
    /* At most 255 bytes are read into the 256-byte buffer, so "read 0 1000" asks for 255; the text
       is printed in brackets with its exact length. */
    if (strcmp(cmd, "read") == 0) { /* read N LENGTH */
        char buf[256] = { 0 };
        uint32_t got = 0;
        uint32_t want = (uint32_t)atoi(argv[2]);
        int rc = afc_file_read(afc, held_files[atoi(argv[1])], buf, want < 255 ? want : 255, &got);
        printf("read %u [%.*s]\n", got, (int)got, buf);
        return rc;
    }
    /* OFFSET may be negative; WHENCE is passed as the given number. */
    if (strcmp(cmd, "seek") == 0) /* seek N OFFSET WHENCE */
        return afc_file_seek(afc, held_files[atoi(argv[1])], atoll(argv[2]), atoi(argv[3]));
    if (strcmp(cmd, "tell") == 0) {
        uint64_t pos = 0;
        int rc = afc_file_tell(afc, held_files[atoi(argv[1])], &pos);
        printf("position %llu\n", (unsigned long long)pos);
        return rc;
    }
    if (strcmp(cmd, "ftruncate") == 0)
        return afc_file_truncate(afc, held_files[atoi(argv[1])], (uint64_t)atoll(argv[2]));
    /* Only the first letter counts: "s" is shared, "e" exclusive, any other word unlocks. */
    if (strcmp(cmd, "lock") == 0) { /* lock N sh|ex|un */
        afc_lock_op_t op = argv[2][0] == 's' ? AFC_LOCK_SH : argv[2][0] == 'e' ? AFC_LOCK_EX : AFC_LOCK_UN;
        return afc_file_lock(afc, held_files[atoi(argv[1])], op);
    }
    /* The slot keeps the closed handle, so its index is not reused. */
    if (strcmp(cmd, "close") == 0)
        return afc_file_close(afc, held_files[atoi(argv[1])]);
    if (strcmp(cmd, "mkdir") == 0)
        return afc_make_directory(afc, argv[1]);
    if (strcmp(cmd, "rm") == 0)
        return afc_remove_path(afc, argv[1]);
    if (strcmp(cmd, "rmtree") == 0)
        return afc_remove_path_and_contents(afc, argv[1]);
    if (strcmp(cmd, "mv") == 0)
        return afc_rename_path(afc, argv[1], argv[2]);
    if (strcmp(cmd, "truncate") == 0)
        return afc_truncate(afc, argv[1], (uint64_t)atoll(argv[2]));
    if (strcmp(cmd, "symlink") == 0)
        return afc_make_link(afc, AFC_SYMLINK, argv[1], argv[2]);
    if (strcmp(cmd, "settime") == 0)
        return afc_set_file_time(afc, argv[1], (uint64_t)atoll(argv[2]));

    /* installation proxy */
    if (strcmp(cmd, "apps") == 0 || strcmp(cmd, "batches") == 0) { /* apps TYPE [ATTRIBUTE...] */
        /* Each of these commands uses its own installation proxy client, freed before returning. */
        instproxy_client_t ip = NULL;
        int rc = instproxy_client_start_service(device, &ip, "simprobe");
        if (rc != 0)
            return rc;
        plist_t options = instproxy_client_options_new();
        instproxy_client_options_add(options, "ApplicationType", argv[1], NULL);
        if (argc > 2) {
            plist_t attrs = plist_new_array();
            for (int i = 2; i < argc; i++)
                plist_array_append_item(attrs, plist_new_string(argv[i]));
            plist_dict_set_item(options, "ReturnAttributes", attrs);
        }
        /* The first letter tells "apps", which gets the whole list at once, from "batches", which
           gets it in pages through on_browse_batch. */
        if (cmd[0] == 'a') {
            plist_t result = NULL;
            rc = instproxy_browse(ip, options, &result);
            for (uint32_t i = 0; result && i < plist_array_get_size(result); i++)
                print_app(plist_array_get_item(result, i));
            plist_free(result);
        } else {
            /* the callback form runs on a thread of the library's until "Complete" */
            rc = instproxy_browse_with_callback(ip, options, on_browse_batch, NULL);
            /* Waits until the last recorded line is the final status, or PATIENCE seconds pass,
               then prints and clears everything recorded. */
            struct timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_sec += PATIENCE;
            pthread_mutex_lock(&mutex);
            while (rc == 0 && (event_count == 0 || strncmp(events[event_count - 1], "status", 6) != 0)
                && pthread_cond_timedwait(&cond, &mutex, &until) == 0) { }
            pthread_mutex_unlock(&mutex);
            /* With want 0 this returns at once, printing the batch lines and the status line
               collected above. */
            wait_recorded(0, 0);
        }
        instproxy_client_options_free(options);
        instproxy_client_free(ip);
        return rc;
    }

    /* notification proxy: observe NAME, then post NAME from a second client */
    if (strcmp(cmd, "observe") == 0) {
        /* The observer is created once and keeps its callback, so later "observe" commands add
           names to the same client. */
        static np_client_t observer;
        if (!observer) {
            int rc = np_client_start_service(device, &observer, "simprobe");
            if (rc != 0)
                return rc;
            np_set_notify_callback(observer, on_notification, NULL);
        }
        return np_observe_notification(observer, argv[1]);
    }
    /* A separate client posts the name and is freed at once, so the observer receives it from
       another connection. */
    if (strcmp(cmd, "post") == 0) {
        np_client_t poster = NULL;
        int rc = np_client_start_service(device, &poster, "simprobe");
        if (rc != 0)
            return rc;
        rc = np_post_notification(poster, argv[1]);
        np_client_free(poster);
        return rc;
    }
    /* mobile sync: one session at a time on one client */
    if (strncmp(cmd, "sync-", 5) == 0)
        return run_sync(cmd + 5, argc, argv);
    /* The prefix is stripped for the step name, but argv still starts with the full command, so
       argv[1] is the first argument. */
    if (strncmp(cmd, "mb2-", 4) == 0)
        return run_backup(cmd + 4, argc, argv);
    /* Unknown commands print their name and return -9999. */
    printf("unknown command %s\n", cmd);
    return -9999;
}

int main(void)
{
    char line[1024];
    /* Line buffering sends each output line through the pipe as soon as it is complete, so a test
       can read it while the probe keeps running. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    /* A client freed after its device was unplugged says goodbye on a connection the device
       reset: like the application, the probe takes the failed write rather than the signal. */
    signal(SIGPIPE, SIG_IGN);
    /* Any value of SIMPROBE_DEBUG turns on the library's debug output. */
    if (getenv("SIMPROBE_DEBUG"))
        idevice_set_debug_level(1);
    /* Each command's output is followed by "= CODE" and flushed, which tells the reader where one
       command's output ends. */
    while (fgets(line, sizeof line, stdin)) {
        int rc = run(line);
        printf("= %d\n", rc);
        fflush(stdout);
    }
    /* At end of input the AFC client is freed before the lockdown client and the device it depends
       on. */
    if (afc)
        afc_client_free(afc);
    if (lockdown)
        lockdownd_client_free(lockdown);
    if (device)
        idevice_free(device);
    return 0;
}
