#pragma once
// Finding the settings page's files the way the running system resolves links (files_posix.cpp,
// files_windows.cpp): the guard serves a file only when its resolved path lies in the root.

#include <filesystem>
#include <optional>

namespace corvane::service::files {

// The folder as an absolute path with its links resolved, or the folder itself when it cannot
// be resolved.
std::filesystem::path resolve_folder(const std::filesystem::path& folder);

// The regular file that relative (no root of its own) names under root, as an absolute path with
// every link resolved; nothing when there is none, when it is no file on a disk, or when the path
// cannot be resolved.
std::optional<std::filesystem::path> resolve_file(const std::filesystem::path& root,
                                                  const std::filesystem::path& relative);

}  // namespace corvane::service::files
