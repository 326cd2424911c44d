/*
 * Wraps the file, directory and link calls that sysfs lookups need, and sorts their failures into
 * two kinds. Errors that ran_out accepts are thrown with the path in the message; all others
 * become an empty optional or an empty list. read_attribute builds on read_file, and owners close
 * descriptors and directory handles on each way out.
 */
#include "v4l2/sysfs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "v4l2/errors.h"
#include "v4l2/system_calls.h"

namespace uvc::v4l2 {

std::optional<std::string> read_file(const std::string& path) {
    UniqueFd fd;
    do {
        fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    } while (!fd && errno == EINTR);
    if (!fd) {
        if (ran_out(errno)) throw_system_error("Failed to read " + path, errno);
        return std::nullopt;
    }
    // One read fills this, so nothing past the first 4096 bytes is returned.
    char buffer[4096];
    ssize_t length;
    do {
        length = ::read(fd.get(), buffer, sizeof buffer);
    } while (length < 0 && errno == EINTR);
    if (length < 0) {
        if (ran_out(errno)) throw_system_error("Failed to read " + path, errno);
        return std::nullopt;
    }
    return std::string(buffer, static_cast<size_t>(length));
}

std::optional<std::string> read_attribute(const std::string& path) {
    std::optional<std::string> value = read_file(path);
    // Without a newline find gives npos and min keeps the full size: "60\n" is cut to two
    // characters, "60" stays.
    if (value) value->resize(std::min(value->size(), value->find('\n')));
    return value;
}

std::vector<std::string> directory_entries(const std::string& path) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) {
        if (ran_out(errno)) throw_system_error("Failed to read " + path, errno);
        return names;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
}

std::optional<std::string> resolved_path(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved)) return std::string(resolved);
    if (ran_out(errno)) throw_system_error("Failed to resolve " + path, errno);
    return std::nullopt;
}

}  // namespace uvc::v4l2
