#include "files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

std::string strip_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

std::string error_text(int e) { return strerror(e); }

bool write_all(int fd, const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes one new file in full and flushes it to the disk; errno on failure.
bool write_new_file(const std::string& path, const Bytes& bytes, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes) && fsync(fd) == 0;
    const int saved = errno;
    if (close(fd) != 0 && ok) return false;
    errno = saved;
    return ok;
}

void sync_folder(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);  // best effort: the files themselves are flushed already
        close(fd);
    }
}

// A rename that never replaces what is at to. Where the file system does not
// know RENAME_NOREPLACE, a plain file is linked and unlinked instead.
bool move_no_replace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (link(from.c_str(), to.c_str()) != 0) return false;
    unlink(from.c_str());
    return true;
}

bool exists(const std::string& path, struct stat* st) { return lstat(path.c_str(), st) == 0; }

// The staging folder and what a run moved, so that a failure can put back
// every file where it was.
class Transaction {
public:
    Transaction(std::string dir, std::string staging) : m_dir(std::move(dir)), m_staging(std::move(staging)) {}
    ~Transaction() {
        if (!m_done) roll_back();
    }

    std::string staged(const std::string& name) const { return m_staging + "/" + name; }
    std::string target(const std::string& name) const { return m_dir + "/" + name; }
    std::string aside(const std::string& name) const { return m_staging + "/.replaced/" + name; }

    void wrote(const std::string& name) { m_written.push_back(name); }

    // Moves the file of that name in dir aside, then the staged file in.
    bool replace(const std::string& name, bool target_exists) {
        if (target_exists) {
            if (m_aside.empty() && mkdir((m_staging + "/.replaced").c_str(), 0700) != 0) return false;
            if (!move_no_replace(target(name), aside(name))) return false;
            m_aside.push_back(name);
        }
        if (!move_no_replace(staged(name), target(name))) return false;
        m_moved.push_back(name);
        return true;
    }

    // Every new file is in place: the replaced files and the staging folder go.
    void finish() {
        for (const std::string& n : m_aside) unlink(aside(n).c_str());
        if (!m_aside.empty()) rmdir((m_staging + "/.replaced").c_str());
        rmdir(m_staging.c_str());
        m_done = true;
    }

    void roll_back() {
        for (auto it = m_moved.rbegin(); it != m_moved.rend(); ++it) rename(target(*it).c_str(), staged(*it).c_str());
        for (auto it = m_aside.rbegin(); it != m_aside.rend(); ++it) move_no_replace(aside(*it), target(*it));
        for (const std::string& n : m_written) unlink(staged(n).c_str());
        rmdir((m_staging + "/.replaced").c_str());
        rmdir(m_staging.c_str());
        m_done = true;
    }

private:
    std::string m_dir;
    std::string m_staging;
    std::vector<std::string> m_written, m_aside, m_moved;
    bool m_done = false;
};

// Folder entries other than . and ..; -1 when it cannot be read.
long entry_count(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return -1;
    long n = 0;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
    closedir(d);
    return n;
}

}  // namespace

SignalsHeld::SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &m_old);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &m_old, nullptr); }

void require_empty_folder(const std::string& dir, bool force, const char* command) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        // Made new: its parent must be a folder, found out now rather than
        // after the keys are made.
        if (errno != ENOENT) fail("cannot write into " + dir + ": " + error_text(errno));
        if (stat(parent_of(dir).c_str(), &st) != 0) fail("cannot write into " + dir + ": " + error_text(errno));
        if (!S_ISDIR(st.st_mode)) fail("cannot write into " + dir + ": " + error_text(ENOTDIR));
        return;
    }
    if (!S_ISDIR(st.st_mode)) fail(dir + " exists and is not a folder");
    const long n = entry_count(dir);
    if (n < 0) fail("cannot read the folder " + dir + ": " + error_text(errno));
    if (n > 0 && !force)
        fail(dir + " is not empty: koaenc " + command +
             " writes only into a new or empty folder (--force replaces the files it writes and keeps the rest)");
}

void publish(const std::string& dir_in, const std::vector<OutFile>& files, bool force) {
    const std::string dir = strip_slashes(dir_in);
    struct stat st;
    const bool dir_exists = stat(dir.c_str(), &st) == 0;
    if (dir_exists && !S_ISDIR(st.st_mode)) fail(dir + " exists and is not a folder");
    if (!dir_exists && errno != ENOENT) fail("cannot write into " + dir + ": " + error_text(errno));

    // What is there decides before anything is written.
    std::vector<bool> replaces(files.size(), false);
    if (dir_exists) {
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string path = dir + "/" + files[i].name;
            if (!exists(path, &st)) continue;
            if (S_ISDIR(st.st_mode)) fail(path + " is a folder: koaenc never replaces a folder");
            if (!force) fail(path + " exists: koaenc replaces a file only with --force");
            replaces[i] = true;
        }
    }

    // The staging folder lives inside an existing dir (one file system, so
    // the moves never copy and a full disk shows while writing), beside a
    // new one (which it becomes whole).
    std::string templ = (dir_exists ? dir : parent_of(dir)) + "/.koaenc-XXXXXX";
    const SignalsHeld held;  // released after tx, which rolls back first
    if (mkdtemp(&templ[0]) == nullptr) fail("cannot write into " + dir + ": " + error_text(errno));
    Transaction tx(dir, templ);

    const mode_t mask = umask(0);
    umask(mask);
    for (const OutFile& f : files) {
        if (!write_new_file(tx.staged(f.name), f.bytes, f.mode & ~mask)) {
            const int e = errno;
            tx.wrote(f.name);
            fail("cannot write " + dir + "/" + f.name + ": " + error_text(e));
        }
        tx.wrote(f.name);
    }

    if (!dir_exists) {
        if (chmod(templ.c_str(), 0777 & ~mask) != 0 || !move_no_replace(templ, dir)) {
            const int e = errno;
            fail("cannot create " + dir + ": " + error_text(e));
        }
        tx.finish();  // nothing is left at the staging path
        sync_folder(parent_of(dir));
        return;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (!tx.replace(files[i].name, replaces[i])) {
            const int e = errno;
            fail("cannot move " + files[i].name + " into " + dir + ": " + error_text(e));
        }
    }
    tx.finish();
    sync_folder(dir);
}

}  // namespace tool
