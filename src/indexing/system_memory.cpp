// SPDX-License-Identifier: GPL-3.0-or-later
#include "indexing/system_memory.h"

#include <QFile>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#elif defined(Q_OS_LINUX)
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include <unistd.h>
#endif

namespace orv {

void map_large_blocks_apart()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

#ifdef Q_OS_LINUX

namespace {

// Plain stdio and short strings: this is read while a text is stored, and
// must not itself allocate much.
bool read_small_file(const std::string &path, std::string &out)
{
    out.clear();
    std::FILE *file = std::fopen(path.c_str(), "re");
    if (!file)
        return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.append(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

std::optional<qint64> parse_number(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const std::string digits(text.substr(0, std::min<size_t>(text.size(), 24)));
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(digits.c_str(), &end, 10);
    if (errno == ERANGE || value > 0x7fffffffffffffffULL)
        return qint64(0x7fffffffffffffffLL);
    return qint64(value);
}

// The first value that on_line(line) gives for a line of `lines` (without its
// newline), in their order; nothing when it gives none.
template <typename OnLine>
auto first_of_lines(std::string_view lines, const OnLine &on_line) -> decltype(on_line(lines))
{
    size_t at = 0;
    while (at < lines.size()) {
        size_t end = lines.find('\n', at);
        if (end == std::string_view::npos)
            end = lines.size();
        if (auto value = on_line(lines.substr(at, end - at)))
            return value;
        at = end + 1;
    }
    return std::nullopt;
}

// The value of `key` in a file of "key value" lines (meminfo, memory.stat).
std::optional<qint64> keyed_value(std::string_view lines, std::string_view key)
{
    return first_of_lines(lines, [&](std::string_view line) -> std::optional<qint64> {
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            (line[key.size()] == ' ' || line[key.size()] == ':' || line[key.size()] == '\t')) {
            std::string_view rest = line.substr(key.size() + (line[key.size()] == ':' ? 1 : 0));
            return parse_number(rest);
        }
        return std::nullopt;
    });
}

// A number file (memory.current); nothing when it is missing or says "max".
std::optional<qint64> number_file(const std::string &path)
{
    std::string text;
    if (!read_small_file(path, text))
        return std::nullopt;
    return parse_number(text);
}

// The fields of a line split at single spaces.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at <= line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string_view::npos)
            end = line.size();
        out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// A path of mountinfo, whose space, tab, newline and backslash are written
// as octal escapes ("\040").
std::string unescaped(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && text.size() - i >= 4) {
            const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(char((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool has_option(std::string_view options, std::string_view option)
{
    size_t at = 0;
    while (at <= options.size()) {
        size_t end = options.find(',', at);
        if (end == std::string_view::npos)
            end = options.size();
        if (options.substr(at, end - at) == option)
            return true;
        at = end + 1;
    }
    return false;
}

struct Mount
{
    std::string root;  // the group the mount shows at its mount point
    std::string point; // below the tree's root
};

// The mount of the cgroup v2 hierarchy (`version` 2) or of v1's memory
// hierarchy (1).
std::optional<Mount> cgroup_mount(std::string_view mountinfo, int version)
{
    return first_of_lines(mountinfo, [&](std::string_view line) -> std::optional<Mount> {
        const std::vector<std::string_view> parts = fields(line);
        // id parent major:minor root point options [optional...] - type source super-options
        const auto dash = std::find(parts.begin(), parts.end(), std::string_view("-"));
        if (parts.size() < 7 || dash == parts.end() || parts.end() - dash < 4)
            return std::nullopt;
        const std::string_view type = dash[1];
        const bool wanted =
            version == 2 ? type == "cgroup2" : type == "cgroup" && has_option(dash[3], "memory");
        if (wanted)
            return Mount{unescaped(parts[3]), unescaped(parts[4])};
        return std::nullopt;
    });
}

// The process's group in the v2 hierarchy (`version` 2) or in v1's memory
// hierarchy (1), from /proc/self/cgroup.
std::optional<std::string> own_group(std::string_view lines, int version)
{
    return first_of_lines(lines, [&](std::string_view line) -> std::optional<std::string> {
        // hierarchy-id:controllers:path
        const size_t first = line.find(':');
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            return std::nullopt;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const bool wanted =
            version == 2 ? id == "0" && controllers.empty() : has_option(controllers, "memory");
        if (wanted)
            return std::string(line.substr(second + 1));
        return std::nullopt;
    });
}

std::string root_prefix(const QString &root)
{
    std::string prefix = QFile::encodeName(root).toStdString();
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    return prefix;
}

std::vector<MemoryCgroup> find_memory_cgroups(const std::string &prefix)
{
    std::vector<MemoryCgroup> found;
    std::string groups;
    std::string mountinfo;
    if (!read_small_file(prefix + "/proc/self/cgroup", groups) ||
        !read_small_file(prefix + "/proc/self/mountinfo", mountinfo))
        return found;
    for (const int version : {2, 1}) {
        const std::optional<std::string> group = own_group(groups, version);
        const std::optional<Mount> mount = cgroup_mount(mountinfo, version);
        if (!group || !mount)
            continue;
        // The mount shows the hierarchy from its root on: a group outside it
        // (another cgroup namespace) cannot be found there.
        std::string below = *group;
        if (mount->root != "/") {
            if (below.compare(0, mount->root.size(), mount->root) != 0 ||
                (below.size() > mount->root.size() && below[mount->root.size()] != '/'))
                continue;
            below.erase(0, mount->root.size());
        }
        while (!below.empty() && below.back() == '/')
            below.pop_back();
        std::string top = prefix + mount->point;
        while (top.size() > 1 && top.back() == '/')
            top.pop_back();
        MemoryCgroup cgroup;
        cgroup.version = version;
        for (std::string directory = top + below;;) {
            cgroup.directories.push_back(directory);
            if (directory.size() <= top.size())
                break;
            directory.erase(directory.rfind('/'));
        }
        found.push_back(std::move(cgroup));
    }
    return found;
}

// Limits at or above this are none: v1 writes "no limit" as the largest
// multiple of the page size.
constexpr qint64 kNoLimit = qint64(1) << 60;

// What the group at `directory` can still give, when that is less than
// `known` (negative: nothing known yet): its tightest limit less what it
// uses. Nothing when it has no limit, or gives at least `known`.
std::optional<qint64> group_room(const std::string &directory, int version, qint64 known)
{
    std::optional<qint64> limit;
    std::optional<qint64> usage;
    if (version == 2) {
        // memory.high is no hard limit, but past it the kernel throttles the
        // group and reclaims at every allocation: as good as out of memory.
        limit = number_file(directory + "/memory.max");
        const std::optional<qint64> high = number_file(directory + "/memory.high");
        if (high && (!limit || *high < *limit))
            limit = high;
        if (!limit || *limit >= kNoLimit)
            return std::nullopt;
        usage = number_file(directory + "/memory.current");
    } else {
        limit = number_file(directory + "/memory.limit_in_bytes");
        if (!limit || *limit >= kNoLimit)
            return std::nullopt;
        usage = number_file(directory + "/memory.usage_in_bytes");
    }
    if (!usage)
        return std::nullopt;
    const qint64 room = std::max<qint64>(0, *limit - *usage);
    if (known >= 0 && room >= known)
        return std::nullopt; // and the file pages could only add to it
    // memory.stat costs more than the rest (v1 sums it over the descendants):
    // read only for a group that may be the tightest.
    std::string stat;
    qint64 reclaimable = 0;
    if (read_small_file(directory + "/memory.stat", stat)) {
        // v1 counts the group's descendants under total_; v2 always does.
        std::optional<qint64> inactive =
            version == 1 ? keyed_value(stat, "total_inactive_file") : std::nullopt;
        if (!inactive)
            inactive = keyed_value(stat, "inactive_file");
        reclaimable = std::clamp<qint64>(inactive.value_or(0), 0, *usage);
    }
    const qint64 with_pages = std::max<qint64>(0, *limit - (*usage - reclaimable));
    if (known >= 0 && with_pages >= known)
        return std::nullopt;
    return with_pages;
}

// The groups whose limits are read, with the directories without a limit
// file (no memory controller there) left out. Where the process's groups
// are is read again after this long: a process is rarely moved, and finding
// its groups costs more than reading their figures (mountinfo alone, 60 us).
constexpr auto kGroupsLifetime = std::chrono::seconds(10);

std::vector<MemoryCgroup> groups_with_limits(const std::string &prefix)
{
    static std::mutex mutex;
    static std::string cached_prefix;
    static std::vector<MemoryCgroup> cached;
    static std::chrono::steady_clock::time_point found_at;
    const std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (cached_prefix != prefix || found_at == std::chrono::steady_clock::time_point() ||
        now - found_at > kGroupsLifetime) {
        cached = find_memory_cgroups(prefix);
        for (MemoryCgroup &cgroup : cached) {
            const char *limit_file = cgroup.version == 2 ? "/memory.max" : "/memory.limit_in_bytes";
            std::erase_if(cgroup.directories, [&](const std::string &directory) {
                return ::access((directory + limit_file).c_str(), R_OK) != 0;
            });
        }
        cached_prefix = prefix;
        found_at = now;
    }
    return cached;
}

qint64 linux_available_memory(const std::string &prefix)
{
    qint64 bytes = -1;
    std::string meminfo;
    if (read_small_file(prefix + "/proc/meminfo", meminfo)) {
        if (const std::optional<qint64> kb = keyed_value(meminfo, "MemAvailable"))
            bytes = *kb * 1024;
    }
    for (const MemoryCgroup &cgroup : groups_with_limits(prefix)) {
        for (const std::string &directory : cgroup.directories) {
            if (const std::optional<qint64> room = group_room(directory, cgroup.version, bytes))
                bytes = *room;
        }
    }
    return bytes;
}

} // namespace

qint64 available_memory()
{
    return linux_available_memory(std::string());
}

qint64 available_memory(const QString &root)
{
    return linux_available_memory(root_prefix(root));
}

std::vector<MemoryCgroup> memory_cgroups(const QString &root)
{
    return find_memory_cgroups(root_prefix(root));
}

#else

qint64 available_memory()
{
#ifdef Q_OS_WIN
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return -1;
    return qint64(status.ullAvailPhys);
#else
    return -1;
#endif
}

qint64 available_memory(const QString &)
{
    return -1;
}

std::vector<MemoryCgroup> memory_cgroups(const QString &)
{
    return {};
}

#endif

} // namespace orv
