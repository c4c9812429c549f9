// Permissions through ACLs: a mode that replaces an extended ACL, the bits
// an ACL cannot hold, a directory's default ACL, file systems without ACLs
// (the interposer answering EOPNOTSUPP), and copying ACLs.  ACLs are made
// with setfacl and read back with getfacl.
#include "perm-acl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/interpose.h"
#include "support/run_program.h"
#include "support/temp_tree.h"

namespace {

std::string shell(const std::string& command) {
    fileutils_test::RunResult run = fileutils_test::run_shell(command);
    EXPECT_EQ(run.status, 0) << command << ": " << run.err;
    return run.out;
}

// The access ACL as getfacl shows it, one entry a line.
std::string access_acl(const std::string& name) {
    return shell("getfacl --omit-header --absolute-names " + name);
}

std::string default_acl(const std::string& name) {
    return shell("getfacl --omit-header --absolute-names --default " + name);
}

mode_t mode_of(const std::string& name) {
    struct stat st = {};
    EXPECT_EQ(stat(name.c_str(), &st), 0);
    return st.st_mode & 07777;
}

class PermAclTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (fileutils_test::run_shell("command -v setfacl && command -v getfacl").status != 0) {
            GTEST_SKIP() << "setfacl and getfacl (package acl) are needed";
        }
        probe_ = tree_.file("probe");
        if (fileutils_test::run_shell("setfacl -m u:nobody:r " + probe_).status != 0) {
            GTEST_SKIP() << "the file system of " << tree_.root() << " has no ACLs";
        }
    }

    // A file with a named-user entry in its ACL.
    std::string file_with_acl(const std::string& name) {
        std::string path = tree_.file(name);
        shell("setfacl -m u:nobody:rwx " + path);
        return path;
    }

    TempTree tree_;
    std::string probe_;
};

TEST_F(PermAclTest, ModeReplacesAnExtendedAcl) {
    std::string file = file_with_acl("f");
    ASSERT_NE(access_acl(file).find("user:nobody:rwx"), std::string::npos);
    ASSERT_EQ(perm_set_from_mode(file.c_str(), -1, 0600), 0) << strerror(errno);
    EXPECT_EQ(access_acl(file), "user::rw-\ngroup::---\nother::---\n\n");
    EXPECT_EQ(mode_of(file), 0600u);
}

TEST_F(PermAclTest, SpecialBitsAreSetAfterTheAcl) {
    std::string file = file_with_acl("f");
    InterposeScope scope("watch:acl_set_fd");
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(perm_set_from_mode(file.c_str(), fd, 04755), 0) << strerror(errno);
    close(fd);
    EXPECT_EQ(interpose_count("acl_set_fd"), 1);
    EXPECT_EQ(mode_of(file), 04755u);
    EXPECT_EQ(access_acl(file).find("nobody"), std::string::npos);
}

TEST_F(PermAclTest, DirectoryLosesItsDefaultAclOnlyForADirectoryMode) {
    std::string dir = tree_.dir("d");
    shell("setfacl -d -m u:nobody:rx " + dir);
    ASSERT_NE(default_acl(dir).find("user:nobody:r-x"), std::string::npos);
    ASSERT_EQ(perm_set_from_mode(dir.c_str(), -1, 0750), 0);
    EXPECT_NE(default_acl(dir).find("user:nobody:r-x"), std::string::npos);
    ASSERT_EQ(perm_set_from_mode(dir.c_str(), -1, S_IFDIR | 0750), 0);
    EXPECT_EQ(default_acl(dir), "");
    EXPECT_EQ(mode_of(dir), 0750u);
}

TEST_F(PermAclTest, NoAclSupportFallsBackToChmod) {
    std::string file = tree_.file("f");
    InterposeScope scope("fail:acl_set_file:EOPNOTSUPP");
    EXPECT_EQ(perm_set_from_mode(file.c_str(), -1, 0604), 0);
    EXPECT_EQ(mode_of(file), 0604u);
    // The result is chmod's own.
    errno = 0;
    EXPECT_EQ(perm_set_from_mode(tree_.path("missing").c_str(), -1, 0604), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PermAclTest, OtherAclErrorsAreReturned) {
    std::string file = tree_.file("f");
    InterposeScope scope("fail:acl_set_file:EPERM");
    errno = 0;
    EXPECT_EQ(perm_set_from_mode(file.c_str(), -1, 0600), -1);
    EXPECT_EQ(errno, EPERM);
    testing::internal::CaptureStderr();
    EXPECT_EQ(perm_set_from_mode_msg(file.c_str(), -1, 0600), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("setting permissions for '" + file + "': Operation not permitted"),
              std::string::npos)
        << err;
}

TEST_F(PermAclTest, CopyAclCopiesNamedEntries) {
    std::string src = file_with_acl("src");
    std::string dst = tree_.file("dst");
    ASSERT_EQ(perm_copy_acl(src.c_str(), -1, dst.c_str(), -1, 0644), 0) << strerror(errno);
    EXPECT_EQ(access_acl(dst), access_acl(src));
}

TEST_F(PermAclTest, CopyToAFileSystemWithoutAclsGivesTheModeAndFails) {
    std::string src = file_with_acl("src");
    std::string dst = tree_.file("dst");
    std::string rule = "fail:acl_set_file:EOPNOTSUPP:::" + dst;
    InterposeScope scope(rule.c_str());
    errno = 0;
    EXPECT_EQ(perm_copy_acl(src.c_str(), -1, dst.c_str(), -1, 0640), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(mode_of(dst), 0640u);

    testing::internal::CaptureStderr();
    EXPECT_EQ(perm_copy_acl_msg(src.c_str(), -1, dst.c_str(), -1, 0640), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("preserving permissions for '" + dst + "'"), std::string::npos) << err;

    // An ACL that says no more than the mode is copied by the mode alone.
    std::string plain = tree_.file("plain");
    EXPECT_EQ(perm_copy_acl(plain.c_str(), -1, dst.c_str(), -1, 0600), 0);
    EXPECT_EQ(mode_of(dst), 0600u);
}

TEST_F(PermAclTest, UnreadableSourceAclIsMinusTwo) {
    std::string src = file_with_acl("src");
    std::string dst = tree_.file("dst");
    InterposeScope scope("fail:acl_get_file:EACCES");
    EXPECT_EQ(perm_copy_acl(src.c_str(), -1, dst.c_str(), -1, 0644), -2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(perm_copy_acl_msg(src.c_str(), -1, dst.c_str(), -1, 0644), -2);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("'" + src + "': Permission denied"), std::string::npos) << err;
}

TEST_F(PermAclTest, NontrivialAcls) {
    std::string plain = tree_.file("plain");
    std::string extended = file_with_acl("extended");
    acl_t acl = acl_get_file(plain.c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(perm_acl_nontrivial(acl), 0);
    acl_free(acl);
    acl = acl_get_file(extended.c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(perm_acl_nontrivial(acl), 1);
    acl_free(acl);
}

}  // namespace
