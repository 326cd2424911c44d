// Reading sysfs: attributes, directories and links. A file or directory that
// is not there is absent; running out of descriptors or memory throws a
// CameraError that says so.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace uvc::v4l2 {

// The whole file (sysfs files fit in a page); none when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

// The attribute's first line without its line end; none when the file
// cannot be read.
std::optional<std::string> read_attribute(const std::string& path);

// The names in a directory but . and ..; empty when there is no directory.
std::vector<std::string> directory_entries(const std::string& path);

// The path with every link resolved; none when it does not lead anywhere.
std::optional<std::string> resolved_path(const std::string& path);

}  // namespace uvc::v4l2
