// Capture-file lists: the expansion of the command line's capture items
// (single files, list files, blank-separated lists, directories, each with
// an optional file-name pattern) into the one queue of file names that the
// packet loop reads in order.
//
// Every message goes through ReportError; the caller decides that a failed
// expansion is fatal.  Names already appended when an error stops the
// expansion stay in the queue for the caller to release.
#pragma once

struct CaptureItemList;
struct PtrList;

// Appends the files of every item, in item order, to `queue` as owned
// strings.  0 on success; -1 after a message on the first error or when a
// list is absent.  Ends the program for an item of an unknown type.
int ExpandPcapList(const CaptureItemList* items, PtrList* queue);
// Appends the regular files below `directory` (sorted by name at each level,
// hidden entries skipped, sub-directories descended) whose entry name
// matches `filter` (a shell pattern; nullptr matches everything).  Returns
// the number appended, or -1 after a message.  A directory already on the
// path being descended (a symbolic-link loop) is passed over.
int CollectFilesRecursive(const char* directory, PtrList* queue, const char* filter);
// New list (caller frees with ptrlist_free_all(list, free)) of every entry
// name of `directory`, "." and ".." included, in strcmp order; nullptr after
// a message on error.
PtrList* SortedDirectoryList(const char* directory);
