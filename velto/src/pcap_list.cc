// Capture-file lists (see pcap_list.h).
//
// File types are decided with the S_IS* macros: a socket's mode shares bits
// with both a regular file and a directory, so single bits would let it pass
// as either.  Directory scans remember the device and inode of every
// directory on the current descent path, so a symbolic link back up the
// tree is skipped instead of recursing until the path no longer fits.
#include "pcap_list.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "kvlist.h"
#include "messages_alloc.h"

namespace {

// Paths built while scanning directories, and lines of a list file (a
// longer line is read as several lines).
constexpr size_t kPathBufferSize = 4096;
constexpr size_t kListLineSize = 4096;

// One directory of the descent path, innermost first.
struct DescentStep {
    dev_t device;
    ino_t inode;
    const DescentStep* outer;
};

bool OnDescentPath(const DescentStep* path, const struct stat& info) {
    for (; path != nullptr; path = path->outer) {
        if (path->device == info.st_dev && path->inode == info.st_ino) {
            return true;
        }
    }
    return false;
}

bool MatchesFilter(const char* filter, const char* name) {
    return filter == nullptr || fnmatch(filter, name, 0) == 0;
}

int AppendCopy(PtrList* queue, const char* name) {
    char* copy = DupStringOrDie(name);
    if (ptrlist_add_tail(queue, copy) != 0) {
        free(copy);
        return -1;
    }
    return 0;
}

int JoinPath(char* buffer, const char* directory, const char* name) {
    size_t length = strlen(directory);
    const char* separator = length > 0 && directory[length - 1] == '/' ? "" : "/";
    int written = snprintf(buffer, kPathBufferSize, "%s%s%s", directory, separator, name);
    if (written < 0) {
        ReportError("Error copying file to buffer\n");
        return -1;
    }
    if (static_cast<size_t>(written) >= kPathBufferSize) {
        ReportError("Error copying file to buffer: Path too long\n");
        return -1;
    }
    return 0;
}

int CollectBelow(const char* directory, PtrList* queue, const char* filter,
                 const DescentStep* outer);

// One entry of a directory scan: the count it adds, or -1.
int CollectEntry(const char* directory, const char* name, PtrList* queue, const char* filter,
                 const DescentStep* path) {
    char full_path[kPathBufferSize];
    if (JoinPath(full_path, directory, name) != 0) {
        return -1;
    }
    struct stat info = {};
    if (stat(full_path, &info) != 0) {
        ReportError("Could not stat file: %s: %s\n", full_path, strerror(errno));
        return -1;
    }
    if (S_ISDIR(info.st_mode)) {
        return OnDescentPath(path, info) ? 0 : CollectBelow(full_path, queue, filter, path);
    }
    if (!S_ISREG(info.st_mode) || !MatchesFilter(filter, name)) {
        return 0;
    }
    if (AppendCopy(queue, full_path) != 0) {
        ReportError("Could not append item to list: %s\n", full_path);
        return -1;
    }
    return 1;
}

int CollectBelow(const char* directory, PtrList* queue, const char* filter,
                 const DescentStep* outer) {
    struct stat self = {};
    if (stat(directory, &self) != 0) {
        ReportError("Could not stat file: %s: %s\n", directory, strerror(errno));
        return -1;
    }
    DescentStep step = {self.st_dev, self.st_ino, outer};
    PtrList* entries = SortedDirectoryList(directory);
    if (entries == nullptr) {
        ReportError("Error sorting entries in directory: %s\n", directory);
        return -1;
    }
    int total = 0;
    PtrListNode* cursor = nullptr;
    for (void* data = ptrlist_cursor_first(entries, &cursor); data != nullptr;
         data = ptrlist_cursor_next(entries, &cursor)) {
        const char* name = static_cast<const char*>(data);
        if (name[0] == '.') {
            continue;
        }
        int added = CollectEntry(directory, name, queue, filter, &step);
        if (added < 0) {
            total = -1;
            break;
        }
        total += added;
    }
    ptrlist_free_all(entries, free);
    return total;
}

// Single files may also be named pipes (a capture fed by another program).
int CheckSingleFile(const char* path, const char* stat_message) {
    struct stat info = {};
    if (stat(path, &info) != 0) {
        ReportError(stat_message, path, strerror(errno));
        return -1;
    }
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
        ReportError("Specified pcap is not a regular file: %s\n", path);
        return -1;
    }
    return 0;
}

int ExpandSingleFile(const char* path, PtrList* queue) {
    if (strcmp(path, "-") != 0 &&
        CheckSingleFile(path, "Error getting stat on pcap file: %s: %s\n") != 0) {
        return -1;
    }
    if (AppendCopy(queue, path) != 0) {
        ReportError("Could not add pcap to pcap list\n");
        return -1;
    }
    return 0;
}

char* TrimWhiteSpace(char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' ||
           *text == '\f') {
        text++;
    }
    size_t length = strlen(text);
    while (length > 0 && strchr(" \t\n\r\v\f", text[length - 1]) != nullptr) {
        text[--length] = '\0';
    }
    return text;
}

int ExpandListEntry(const char* list_path, const char* path, PtrList* queue, const char* filter) {
    struct stat info = {};
    if (stat(path, &info) != 0) {
        ReportError("Error getting stat on pcap file: %s: %s\n", path, strerror(errno));
        return -1;
    }
    if (S_ISDIR(info.st_mode)) {
        if (CollectFilesRecursive(path, queue, filter) < 0) {
            ReportError("Error getting pcaps under dir: %s\n", path);
            return -1;
        }
        return 0;
    }
    if (!S_ISREG(info.st_mode)) {
        ReportError("Specified entry in '%s' is not a regular file or directory: %s\n", list_path,
                    path);
        return -1;
    }
    if (MatchesFilter(filter, path) && AppendCopy(queue, path) != 0) {
        ReportError("Could not insert pcap into list: %s\n", path);
        return -1;
    }
    return 0;
}

int ExpandListFile(const char* list_path, PtrList* queue, const char* filter) {
    FILE* file = fopen(list_path, "r");
    if (file == nullptr) {
        ReportError("Could not open pcap list file: %s: %s\n", list_path, strerror(errno));
        return -1;
    }
    char line[kListLineSize];
    int status = 0;
    while (status == 0 && fgets(line, sizeof line, file) != nullptr) {
        char* path = TrimWhiteSpace(line);
        if (*path != '\0') {
            status = ExpandListEntry(list_path, path, queue, filter);
        }
    }
    fclose(file);
    return status;
}

// Only the blank separates words here; runs of blanks count as one.
int ExpandBlankList(const char* list, PtrList* queue) {
    while (*list == ' ') {
        list++;
    }
    if (*list == '\0') {
        ReportError("No pcaps specified in pcap list\n");
        return -1;
    }
    char* words = DupStringOrDie(list);
    int status = 0;
    char* save = nullptr;
    for (char* word = strtok_r(words, " ", &save); word != nullptr && status == 0;
         word = strtok_r(nullptr, " ", &save)) {
        if (CheckSingleFile(word, "Error getting stat on file: %s: %s\n") != 0) {
            status = -1;
        } else if (AppendCopy(queue, word) != 0) {
            ReportError("Could not insert pcap into list: %s\n", word);
            status = -1;
        }
    }
    free(words);
    return status;
}

int ExpandDirectory(const char* directory, PtrList* queue, const char* filter) {
    if (CollectFilesRecursive(directory, queue, filter) < 0) {
        ReportError("Error getting pcaps under dir: %s\n", directory);
        return -1;
    }
    return 0;
}

int ExpandItem(const CaptureItem* item, PtrList* queue) {
    switch (item->type) {
        case CAPTURE_ITEM_FILE:
            return ExpandSingleFile(item->path, queue);
        case CAPTURE_ITEM_FILE_LIST:
            return ExpandListFile(item->path, queue, item->filter);
        case CAPTURE_ITEM_LIST:
            return ExpandBlankList(item->path, queue);
        case CAPTURE_ITEM_DIRECTORY:
            return ExpandDirectory(item->path, queue, item->filter);
        default:
            ReportFatal("Bad read multiple pcaps type\n");
    }
}

}  // namespace

int ExpandPcapList(const CaptureItemList* items, PtrList* queue) {
    if (items == nullptr || queue == nullptr) {
        return -1;
    }
    for (const CaptureItem* item = items->head; item != nullptr; item = item->next) {
        if (ExpandItem(item, queue) != 0) {
            return -1;
        }
    }
    return 0;
}

int CollectFilesRecursive(const char* directory, PtrList* queue, const char* filter) {
    return CollectBelow(directory, queue, filter, nullptr);
}

PtrList* SortedDirectoryList(const char* directory) {
    PtrList* names = ptrlist_new();
    if (names == nullptr) {
        ReportError("Could not allocate new list for directory entries\n");
        return nullptr;
    }
    DIR* dir = opendir(directory);
    if (dir == nullptr) {
        ReportError("Error opening directory: %s: %s\n", directory, strerror(errno));
        ptrlist_free(names);
        return nullptr;
    }
    errno = 0;
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        char* name = DupStringOrDie(entry->d_name);
        PtrListNode* node = ptrlist_first_node(names);
        while (node != nullptr && strcmp(static_cast<char*>(node->data), name) <= 0) {
            node = node->next;
        }
        int added =
            node != nullptr ? ptrlist_add_before(names, node, name) : ptrlist_add_tail(names, name);
        if (added != 0) {
            free(name);
            ReportError("Error adding directory entry to list\n");
            closedir(dir);
            ptrlist_free_all(names, free);
            return nullptr;
        }
        errno = 0;
    }
    if (errno != 0) {
        ReportError("Error reading directory: %s: %s\n", directory, strerror(errno));
        closedir(dir);
        ptrlist_free_all(names, free);
        return nullptr;
    }
    closedir(dir);
    return names;
}
