// The tool never loses a user's file: a folder that holds anything is
// refused without --force, a folder is never replaced, and a run that fails
// half-way (a full disk, a file-size limit, a read-only folder) leaves the
// folder exactly as it was.
#include <sys/stat.h>

#include <map>

#include "tool_run.h"

using namespace koatest;

namespace {

// Every entry of a folder with its size and a hash of its content ("<dir>"
// for folders).
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const std::string& n : entries(dir)) {
        struct stat st;
        const std::string path = dir + "/" + n;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            out[n] = "<dir>";
            continue;
        }
        uint64_t h = 1469598103934665603ull;
        const Bytes b = read_file(path);
        for (unsigned char c : b) h = (h ^ c) * 1099511628211ull;
        out[n] = std::to_string(b.size()) + " bytes, " + std::to_string(h);
    }
    return out;
}

class FileSafety : public ::testing::Test {
protected:
    void SetUp() override {
        pass = t.file("pw");
        write_text(pass, "pw\n");
    }
    // 1024-bit keys keep the runs fast; rsa:2048 also writes handset.p12.
    std::vector<std::string> issue_args(const std::string& dir, bool force, const char* key = "rsa:1024") {
        std::vector<std::string> a = {"issue", "--key", key, "--pass-file", pass};
        if (force) a.push_back("--force");
        a.push_back(dir);
        return a;
    }
    // Runs a shell script in a mount namespace of its own (so that what it
    // mounts goes with it); false when this machine does not allow that.
    bool in_namespace(const std::string& script, std::string* out) {
        if (geteuid() != 0) return false;
        int rc = -1;
        run("unshare -m true 2>/dev/null", &rc);
        if (rc != 0) return false;
        *out = run("unshare -m sh -c " + quote(script) + " 2>&1", &rc);
        return rc != 77;
    }
    TempDir t;
    std::string pass;
};

TEST_F(FileSafety, AFolderThatHoldsAnythingIsRefusedAndKept) {
    // The case that lost ca.der: a folder where a file is expected, a file
    // of a name the tool writes.
    const std::string d = t.file("d");
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    ASSERT_EQ(0, mkdir((d + "/handset.p12").c_str(), 0755));
    write_text(d + "/ca.der", "precious\n");
    const auto before = snapshot(d);

    Result r = tool(issue_args(d, false, "rsa:2048"));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(1, r.err_lines()) << r.err;
    EXPECT_TRUE(contains(r.err, "is not empty")) << r.err;
    EXPECT_EQ(before, snapshot(d));

    // --force replaces files, never a folder: refused before anything is written.
    r = tool(issue_args(d, true, "rsa:2048"));
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(contains(r.err, "handset.p12 is a folder")) << r.err;
    EXPECT_EQ(before, snapshot(d));

    // With the folder gone, --force replaces ca.der and keeps the user's own file.
    ASSERT_EQ(0, rmdir((d + "/handset.p12").c_str()));
    write_text(d + "/notes.txt", "mine\n");
    r = tool(issue_args(d, true));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("mine\n", text_of(d + "/notes.txt"));
    EXPECT_EQ(0u, text_of(d + "/ca.der").find("\x30\x82"));
    for (const std::string& n : entries(d)) EXPECT_NE('.', n[0]) << "staging left behind: " << n;

    // ca init and req keep to the same rule.
    r = tool({"ca", "init", "--pass-file", pass, d});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(contains(r.err, "is not empty")) << r.err;
    write_text(t.file("x.key.pem"), "old key\n");
    r = tool({"req", "--pass-file", pass, "--key", "ec:P-256", "--subject", "CN=x", t.file("x.csr")});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(contains(r.err, "x.key.pem exists")) << r.err;
    EXPECT_EQ("old key\n", text_of(t.file("x.key.pem")));
    EXPECT_EQ(0u, entries(t.path).count("x.csr"));
}

// A file-size limit makes a write fail half-way, with EFBIG, on any machine.
TEST_F(FileSafety, AWriteThatFailsHalfWayLeavesTheFolderAsItWas) {
    const std::string d = t.file("d");
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    write_text(d + "/ca.der", "precious\n");
    write_text(d + "/leaf.pem", "also mine\n");
    const auto before = snapshot(d);
    Result r = tool(issue_args(d, true), "ulimit -f 1;");  // 512 bytes
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_EQ(1, r.err_lines()) << r.err;
    EXPECT_TRUE(contains(r.err, "File too large")) << r.err;
    EXPECT_EQ(before, snapshot(d));

    // A new folder is not made at all, and nothing is left beside it.
    r = tool(issue_args(t.file("new"), false), "ulimit -f 1;");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ((std::set<std::string>{"d", "pw"}), entries(t.path));

    // The CA's state: a CRL that cannot be written is not recorded either.
    ASSERT_EQ(0, tool({"ca", "init", "--pass-file", pass, t.file("ca")}).status);
    const std::string db = t.file("ca/ca.db");
    r = tool({"crl", "--ca", t.file("ca"), "--pass-file", pass, t.file("a.crl")}, "ulimit -f 1;");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("0\n", run("sqlite3 " + quote(db) + " 'SELECT COUNT(*) FROM crls'")) << r.err;
    run("openssl req -new -newkey rsa:2048 -nodes -keyout /dev/null -subj /CN=a -out " + quote(t.file("a.csr")) +
        " 2>&1");
    r = tool({"sign", "--ca", t.file("ca"), "--pass-file", pass, t.file("a.csr"), t.file("a.pem")}, "ulimit -f 1;");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("1\n", run("sqlite3 " + quote(db) + " 'SELECT COUNT(*) FROM certificates'")) << r.err;
    EXPECT_EQ((std::set<std::string>{"a.csr", "ca", "d", "pw"}), entries(t.path));
}

// A kill (TERM, or Ctrl-C) at any moment: the folder holds what it held or the
// whole new set, and no staging folder is left (the signal waits for the moves).
TEST_F(FileSafety, AnInterruptAtAnyMomentLeavesOneWholeState) {
    const std::string d = t.file("d");
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    const std::vector<std::string> args = issue_args(d, true);
    for (const char* after : {"0.02", "0.05", "0.08", "0.11", "0.14", "0.2", "0.3"}) {
        write_text(d + "/ca.der", "precious\n");
        write_text(d + "/notes.txt", "mine\n");
        tool(args, std::string("timeout -s TERM ") + after);
        const std::set<std::string> names = entries(d);
        for (const std::string& n : names) EXPECT_NE('.', n[0]) << after << ": staging left behind: " << n;
        EXPECT_EQ("mine\n", text_of(d + "/notes.txt"));
        if (text_of(d + "/ca.der") == "precious\n")
            EXPECT_EQ((std::set<std::string>{"ca.der", "notes.txt"}), names) << after;
        else
            EXPECT_EQ(14u, names.size()) << after;  // 13 files of a 1024-bit run, and notes.txt
        for (const std::string& n : names)
            if (n != "notes.txt") unlink((d + "/" + n).c_str());
    }
}

// A full disk: a small tmpfs, where the staging folder fills it.
TEST_F(FileSafety, AFullDiskLeavesTheFolderAsItWas) {
    const std::string d = t.file("d");
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    std::string out;
    const std::string script = "mount -t tmpfs -o size=48k tmpfs " + quote(d) + " || exit 77; " +
                               "echo precious > " + quote(d + "/ca.der") + "; " + tool_command(issue_args(d, true)) +
                               " </dev/null >/dev/null; echo rc=$?; ls -A " + quote(d) + "; cat " +
                               quote(d + "/ca.der");
    if (!in_namespace(script, &out)) GTEST_SKIP() << "no mount namespace with tmpfs here";
    EXPECT_TRUE(contains(out, "No space left on device")) << out;
    EXPECT_TRUE(contains(out, "rc=1\nca.der\nprecious\n")) << out;
}

// A read-only folder, also for root: a read-only bind mount.
TEST_F(FileSafety, AReadOnlyFolderIsLeftAsItWas) {
    const std::string d = t.file("d");
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    write_text(d + "/ca.der", "precious\n");
    std::string out;
    const std::string script = "mount --bind " + quote(d) + " " + quote(d) + " && mount -o remount,bind,ro " +
                               quote(d) + " || exit 77; " + tool_command(issue_args(d, true)) +
                               " </dev/null >/dev/null; echo rc=$?; ls -A " + quote(d);
    if (in_namespace(script, &out)) {
        EXPECT_TRUE(contains(out, "Read-only file system")) << out;
        EXPECT_TRUE(contains(out, "rc=1\nca.der\n")) << out;
    } else {
        if (geteuid() == 0) GTEST_SKIP() << "no mount namespace here, and permissions do not stop root";
        ASSERT_EQ(0, chmod(d.c_str(), 0555));
        const Result r = tool(issue_args(d, true));
        chmod(d.c_str(), 0755);
        EXPECT_EQ(1, r.status);
        EXPECT_TRUE(contains(r.err, "Permission denied")) << r.err;
        EXPECT_EQ((std::set<std::string>{"ca.der"}), entries(d));
    }
    EXPECT_EQ("precious\n", text_of(d + "/ca.der"));
}

}  // namespace
