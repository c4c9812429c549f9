// Expansion of capture items into the file queue: the order of directory
// scans, the two kinds of file-name filters, list files and blank-separated
// lists, and the file types each accepts (sockets, devices, pipes and
// symbolic-link loops included).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "kvlist.h"
#include "pcap_list.h"
#include "support/scoped_engine.h"
#include "support/temp_dir.h"
#include "velto_config.h"

namespace {

using velto_test::TempDir;

// One capture item list built by the test and released with it.
class Items {
  public:
    Items() { list_ = {nullptr, nullptr, 0}; }
    ~Items() {
        for (CaptureItem* item = list_.head; item != nullptr;) {
            CaptureItem* next = item->next;
            free(item->path);
            free(item->filter);
            delete item;
            item = next;
        }
    }
    Items& Add(uint32_t type, const std::string& path, const char* filter = nullptr) {
        auto* item = new CaptureItem{type, strdup(path.c_str()),
                                     filter != nullptr ? strdup(filter) : nullptr, nullptr};
        if (list_.tail != nullptr) {
            list_.tail->next = item;
        } else {
            list_.head = item;
        }
        list_.tail = item;
        list_.count++;
        return *this;
    }
    const CaptureItemList* get() const { return &list_; }

  private:
    CaptureItemList list_;
};

struct Expansion {
    int status;
    std::vector<std::string> files;
    std::string messages;
};

Expansion Expand(const Items& items) {
    Expansion result;
    PtrList* queue = ptrqueue_new();
    testing::internal::CaptureStderr();
    result.status = ExpandPcapList(items.get(), queue);
    result.messages = testing::internal::GetCapturedStderr();
    PtrListNode* cursor = nullptr;
    for (void* name = ptrlist_cursor_first(queue, &cursor); name != nullptr;
         name = ptrlist_cursor_next(queue, &cursor)) {
        result.files.emplace_back(static_cast<char*>(name));
    }
    ptrlist_free_all(queue, free);
    return result;
}

// Binds a UNIX socket at `path` (and closes it: the file stays).
void MakeSocketFile(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
}

class PcapListTest : public ::testing::Test {
  protected:
    // Messages are written only while a configuration is in force.
    void TearDown() override { config_.reset(); }
    void SetUp() override {
        config_ =
            std::make_unique<velto_test::ScopedConfig>(velto_test::ScopedConfig::Policies::kNone);
        a_ = dir_.WriteFile("d/a.pcap", "");
        b_ = dir_.WriteFile("d/b.pcap", "");
        dir_.WriteFile("d/.hidden.pcap", "");
        x_ = dir_.WriteFile("d/c/x.pcap", "");
        y_ = dir_.WriteFile("d/c/y.cap", "");
    }
    std::unique_ptr<velto_test::ScopedConfig> config_;
    TempDir dir_;
    std::string a_, b_, x_, y_;
};

TEST_F(PcapListTest, DirectoriesAreScannedInNameOrderWithoutHiddenEntries) {
    Items items;
    items.Add(CAPTURE_ITEM_DIRECTORY, dir_.PathOf("d"));
    Expansion result = Expand(items);
    ASSERT_EQ(result.status, 0) << result.messages;
    EXPECT_EQ(result.files, (std::vector<std::string>{a_, b_, x_, y_}));

    // A directory filter matches entry names, so it reaches into c/; a list
    // file filter matches the whole path written in the list.
    Items filtered;
    filtered.Add(CAPTURE_ITEM_DIRECTORY, dir_.PathOf("d") + "/", "*.pcap");
    std::string list = dir_.WriteFile("list.txt", a_ + "\n" + x_ + "\n" + y_ + "\n");
    filtered.Add(CAPTURE_ITEM_FILE_LIST, list, "*/c/*");
    result = Expand(filtered);
    ASSERT_EQ(result.status, 0) << result.messages;
    EXPECT_EQ(result.files, (std::vector<std::string>{a_, b_, x_, x_, y_}));
}

TEST_F(PcapListTest, ListFilesAndBlankListsKeepTheirOrder) {
    std::string list = dir_.WriteFile(
        "list.txt", "\n   " + b_ + "  \n\n\t" + dir_.PathOf("d/c") + "\n" + a_ + "\n\n");
    Items items;
    items.Add(CAPTURE_ITEM_FILE_LIST, list);
    items.Add(CAPTURE_ITEM_LIST, "  " + a_ + " " + b_ + "  " + x_);
    items.Add(CAPTURE_ITEM_FILE, "-");
    Expansion result = Expand(items);
    ASSERT_EQ(result.status, 0) << result.messages;
    EXPECT_EQ(result.files, (std::vector<std::string>{b_, x_, y_, a_, a_, b_, x_, "-"}));
}

TEST_F(PcapListTest, WrongFileTypesAndMissingFilesStopTheExpansion) {
    std::string socket_path = dir_.PathOf("s.sock");
    MakeSocketFile(socket_path);
    std::string fifo = dir_.PathOf("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string device_list = dir_.WriteFile("dev.txt", a_ + "\n/dev/null\n");
    std::string socket_list = dir_.WriteFile("sock.txt", socket_path + "\n");
    std::string missing = dir_.PathOf("missing.pcap");
    struct Case {
        uint32_t type;
        std::string path;
        std::string message;  // empty: accepted
    } cases[] = {
        {CAPTURE_ITEM_FILE, fifo, ""},
        {CAPTURE_ITEM_LIST, fifo, ""},
        {CAPTURE_ITEM_FILE, socket_path, "Specified pcap is not a regular file: " + socket_path},
        {CAPTURE_ITEM_LIST, a_ + " " + socket_path,
         "Specified pcap is not a regular file: " + socket_path},
        {CAPTURE_ITEM_FILE, dir_.PathOf("d"),
         "Specified pcap is not a regular file: " + dir_.PathOf("d")},
        {CAPTURE_ITEM_FILE_LIST, device_list,
         "Specified entry in '" + device_list + "' is not a regular file or directory: /dev/null"},
        {CAPTURE_ITEM_FILE_LIST, socket_list,
         "Specified entry in '" + socket_list +
             "' is not a regular file or directory: " + socket_path},
        {CAPTURE_ITEM_FILE, missing,
         "Error getting stat on pcap file: " + missing + ": No such file or directory"},
        {CAPTURE_ITEM_LIST, missing,
         "Error getting stat on file: " + missing + ": No such file or directory"},
        {CAPTURE_ITEM_LIST, "    ", "No pcaps specified in pcap list"},
        {CAPTURE_ITEM_FILE_LIST, missing,
         "Could not open pcap list file: " + missing + ": No such file or directory"},
        {CAPTURE_ITEM_DIRECTORY, missing, "Error getting pcaps under dir: " + missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Items items;
        items.Add(c.type, c.path);
        Expansion result = Expand(items);
        if (c.message.empty()) {
            EXPECT_EQ(result.status, 0) << result.messages;
            EXPECT_EQ(result.files, std::vector<std::string>{c.path});
        } else {
            EXPECT_EQ(result.status, -1);
            EXPECT_NE(result.messages.find(c.message + "\n"), std::string::npos) << result.messages;
        }
    }
}

TEST_F(PcapListTest, ScansPassOverSocketsAndSymbolicLinkLoops) {
    MakeSocketFile(dir_.PathOf("d/c/s.sock"));
    ASSERT_EQ(symlink(dir_.PathOf("d").c_str(), dir_.PathOf("d/c/up").c_str()), 0);
    ASSERT_EQ(symlink("..", dir_.PathOf("d/c/parent").c_str()), 0);
    Items items;
    items.Add(CAPTURE_ITEM_DIRECTORY, dir_.PathOf("d"));
    Expansion result = Expand(items);
    ASSERT_EQ(result.status, 0) << result.messages;
    EXPECT_EQ(result.files, (std::vector<std::string>{a_, b_, x_, y_}));
}

TEST(SortedDirectoryListTest, EveryEntryInByteOrder) {
    TempDir dir;
    for (const char* name : {"b", "a", "B", ".z", "aa"}) {
        dir.WriteFile(name, "");
    }
    PtrList* names = SortedDirectoryList(dir.path().c_str());
    ASSERT_NE(names, nullptr);
    std::vector<std::string> got;
    for (void* name = ptrlist_first(names); name != nullptr; name = ptrlist_next(names)) {
        got.emplace_back(static_cast<char*>(name));
    }
    ptrlist_free_all(names, free);
    EXPECT_EQ(got, (std::vector<std::string>{".", "..", ".z", "B", "a", "aa", "b"}));
}

}  // namespace
