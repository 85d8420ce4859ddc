#pragma once
// File-tree operations relative to an open parent folder. None of them follows a symbolic
// link: links are copied, owned and removed as links, and never descended into.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ruvo_plugin::setup_helper {

// Whose rights the source of a copy is read with: the calling user's file-system ids and
// groups, or the helper's own when the caller is root (or the helper is not).
struct caller_identity {
    bool switch_ids = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The failure of one operation: what went wrong, for the one line on standard error.
struct tree_error {
    std::string what;
    std::vector<std::string> skipped;  // entries a walk that goes on past failures left behind
};

// Root, and the first of the groups admin, sudo and wheel that exists, else root.
gid_t admin_group();

// Copies the entry source_name of source_parent (read with the caller's rights) to dest_name in
// dest_parent (which must not exist): folders recursively, files with their bytes and holes,
// links as links; modification times kept. Each entry is created owner-only and then given,
// through its descriptor, its final mode (as fix_mode_tree) and, when the helper runs as root,
// owner root and group admin_group(); dest_parent should be a folder nobody else can enter
// until the copy is placed. False with `error` set on failure (the partial copy is left for
// the caller to remove).
bool copy_tree(const caller_identity& caller, int source_parent, const std::string& source_name,
               int dest_parent, const std::string& dest_name, tree_error& error);
// Whether copy_tree can read the entry itself (not what is inside a folder) with the caller's
// rights; false with `error` set when not.
bool source_readable(const caller_identity& caller, int source_parent,
                     const std::string& source_name, tree_error& error);
// Removes the entry and, for a folder, everything below it. A missing entry is success.
bool remove_tree(int parent, const std::string& name, tree_error& error);
// Owner root, group admin_group(), recursively (links themselves). The walk goes on past an
// entry it cannot change; every such entry is listed in error.skipped and the answer is false.
bool chown_tree(int parent, const std::string& name, bool recursive, tree_error& error);
// The mode fix: folders 775; files readable by all, writable by owner and group, not by
// others, without set-id bits. Links are left alone. A missing entry is success.
bool fix_mode_tree(int parent, const std::string& name, bool recursive, tree_error& error);
// Sets a folder's mode to 775 (not recursive).
bool set_folder_mode(int parent, const std::string& name, tree_error& error);
// Clears the immutable flag. A file system without flags has none to clear.
bool clear_immutable_tree(int parent, const std::string& name, bool recursive, tree_error& error);

// A folder whose extension is app, bundle, framework or plugin (any case).
bool is_package_name(const std::string& name);

}  // namespace ruvo_plugin::setup_helper
