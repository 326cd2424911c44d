/*
 * Gives cameras distinct names in passes, each lengthening only ids that are still shared, and
 * finds a camera again from its key. Both work by position: ids[i] belongs to keys[i], and
 * find_key returns an index into the list it was given.
 */
#include "v4l2/unique_ids.h"

#include <map>

namespace uvc::v4l2 {

std::vector<std::string> unique_ids(const std::vector<CameraKey>& keys) {
    std::vector<std::string> ids;
    for (const CameraKey& key : keys) ids.push_back(key.identity.empty() ? key.port : key.identity);
    // Only ids that still clash get the next suffix; a port already in the
    // id (a USB camera without a serial number) is not repeated.
    std::map<std::string, std::vector<size_t>> groups;
    for (size_t i = 0; i < ids.size(); ++i) groups[ids[i]].push_back(i);
    for (const auto& [id, members] : groups) {
        if (members.size() < 2) continue;
        // One differing port is enough to suffix the whole group: "A" on ports 1, 1 and 2 becomes
        // "A@1", "A@1" and "A@2", and the first two go on to the channel pass.
        for (size_t i : members)
            if (keys[i].port != keys[members.front()].port) {
                for (size_t j : members) ids[j] += "@" + keys[j].port;
                break;
            }
    }
    std::map<std::string, size_t> count;
    for (const std::string& id : ids) ++count[id];
    for (size_t i = 0; i < ids.size(); ++i)
        if (count[ids[i]] > 1) ids[i] += "#" + keys[i].channel;
    std::map<std::string, size_t> seen;
    // The count is taken before id changes, so three equal ids become "A", "A~2" and "A~3".
    for (std::string& id : ids)
        if (const size_t earlier = seen[id]++; earlier > 0) id += "~" + std::to_string(earlier + 1);
    return ids;
}

std::optional<size_t> find_key(const std::vector<CameraKey>& listed, const CameraKey& wanted) {
    std::optional<size_t> found;
    size_t candidates = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        const CameraKey& key = listed[i];
        if (wanted.identity.empty() || key.identity != wanted.identity ||
            key.channel != wanted.channel)
            continue;
        ++candidates;
        if (!found || key.port == wanted.port) found = i;
    }
    // A single match counts even on another port; among several, only one on the wanted port does.
    if (candidates == 1) return found;
    if (candidates > 1) return found && listed[*found].port == wanted.port ? found : std::nullopt;
    for (size_t i = 0; i < listed.size(); ++i)
        if (listed[i].identity.empty() && listed[i].port == wanted.port &&
            listed[i].channel == wanted.channel)
            return i;
    return std::nullopt;
}

}  // namespace uvc::v4l2
