#include "bench/payload_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace bench {

namespace {

constexpr int file_count = 977;
constexpr uint64_t content_total = 89'422'114;
constexpr int directory_count = 48;
constexpr int names_per_depth[5] = {34, 52, 316, 547, 28};  // by backslash count
constexpr int name_min = 8;
constexpr int name_max = 57;
constexpr uint64_t name_units_total = 22'202;  // gives a stream of 89,476,290 bytes
constexpr int large_count = 71;                 // files above 32 KiB, main library included
constexpr uint64_t small_limit = 32'768;
constexpr int odd_name_offsets = 489;

// Directories per depth; they sum to directory_count.
constexpr int folders_per_depth[4] = {5, 13, 24, 6};

struct folder {
    std::string path;
    int depth;  // number of components
};

std::vector<folder> plan_folders(rng& r) {
    static const char* const top[] = {"lib", "plugins", "share", "resources", "data"};
    std::vector<folder> folders;
    std::set<std::string> used;
    std::vector<std::vector<int>> by_depth(5);
    for (int i = 0; i < folders_per_depth[0]; ++i) {
        folders.push_back({top[i], 1});
        used.insert(top[i]);
        by_depth[1].push_back(int(folders.size()) - 1);
    }
    for (int depth = 2; depth <= 4; ++depth) {
        const auto& parents = by_depth[depth - 1];
        for (int i = 0; i < folders_per_depth[depth - 1]; ++i) {
            // Spread the first children over all parents so that every
            // deeper level has room, then pick parents at random.
            int parent = i < int(parents.size()) && depth < 4 ? parents[i] : parents[r.below(parents.size())];
            std::string path;
            do {
                path = folders[parent].path + "\\" + word(r, size_t(r.range(3, depth == 4 ? 5 : 8)));
            } while (!used.insert(path).second);
            folders.push_back({path, depth});
            by_depth[depth].push_back(int(folders.size()) - 1);
        }
    }
    return folders;
}

// Big files are libraries and data; pictures and sources stay small.
const char* pick_ext(rng& r, int depth, uint64_t size) {
    static const char* const top[] = {".dll", ".dll", ".dll", ".pyd", ".dat", ".txt", ".json", ".exe"};
    static const char* const big[] = {".dll", ".dll", ".pyd", ".pyd", ".so", ".dat", ".dll", ".exe"};
    static const char* const deep[] = {".pyc", ".pyc", ".pyc", ".pyc", ".py", ".pyd", ".dll", ".png",
                                       ".txt", ".json", ".qm", ".dat", ".xml", ".ico", ".pyc", ".so"};
    if (size > small_limit) return big[r.below(8)];
    if (depth == 0) return top[r.below(8)];
    return deep[r.below(16)];
}

bool plan_names(rng& r, const std::vector<uint64_t>& sizes, std::vector<planned_file>& files) {
    std::vector<folder> folders = plan_folders(r);
    // Every folder holds files of its own depth, so each one shows up in
    // the names; the rest of each depth's files go to random folders.
    std::vector<std::vector<int>> by_depth(5);
    for (size_t i = 0; i < folders.size(); ++i) by_depth[folders[i].depth].push_back(int(i));
    std::vector<std::vector<planned_file>> groups(folders.size() + 1);  // last: top level
    for (int depth = 0; depth <= 4; ++depth) {
        for (int i = 0; i < names_per_depth[depth]; ++i) {
            planned_file f;
            f.depth = depth;
            if (depth == 0) {
                groups.back().push_back(f);
                continue;
            }
            const auto& pool = by_depth[depth];
            int index = i < int(pool.size()) ? pool[i] : pool[r.below(pool.size())];
            f.folder = folders[index].path;
            groups[index].push_back(f);
        }
    }
    // Files of a folder stay together; the top level comes first.
    files.clear();
    for (auto& f : groups.back()) files.push_back(f);
    for (size_t i = 0; i + 1 < groups.size(); ++i)
        for (auto& f : groups[i]) files.push_back(f);
    for (size_t i = 0; i < files.size(); ++i) files[i].ext = pick_ext(r, files[i].depth, sizes[i]);

    // Target lengths, then small corrections until the total is exact.
    std::vector<int> length(files.size());
    auto floor_of = [&](size_t i) {
        int prefix = files[i].folder.empty() ? 0 : int(files[i].folder.size()) + 1;
        return std::max(name_min, prefix + int(files[i].ext.size()) + 3);
    };
    for (size_t i = 0; i < files.size(); ++i) {
        int prefix = files[i].folder.empty() ? 0 : int(files[i].folder.size()) + 1;
        int stem = r.range(4, 14);
        length[i] = std::clamp(prefix + stem + int(files[i].ext.size()), floor_of(i), name_max);
    }
    length[0] = int(std::strlen(main_name));
    files[0].ext = ".dll";
    // One name at each end of the range.
    size_t shortest = 1, longest = files.size() - 1;
    length[shortest] = name_min;
    files[shortest].ext = ".dll";
    length[longest] = name_max;
    if (floor_of(shortest) > name_min || floor_of(longest) > name_max) return false;
    uint64_t sum = 0;
    for (int l : length) sum += uint64_t(l);
    while (sum != name_units_total) {
        size_t i = 2 + r.below(files.size() - 3);
        if (sum < name_units_total && length[i] < name_max) {
            ++length[i];
            ++sum;
        } else if (sum > name_units_total && length[i] > floor_of(i)) {
            --length[i];
            --sum;
        }
    }

    std::set<std::string> used;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string prefix = files[i].folder.empty() ? "" : files[i].folder + "\\";
        size_t stem = size_t(length[i]) - prefix.size() - files[i].ext.size();
        for (;;) {
            std::string name = i == 0 ? main_name : prefix + word(r, stem) + files[i].ext;
            // Names are compared as the file system does, ignoring case;
            // words are lower case already.
            if (used.insert(name).second) {
                files[i].name = name;
                break;
            }
        }
    }
    return true;
}

bool plan_sizes(rng& r, std::vector<uint64_t>& sizes) {
    const size_t n = file_count;
    sizes.assign(n, 0);
    sizes[0] = main_size;
    // Large files at random places after the main library.
    std::vector<size_t> order;
    for (size_t i = 1; i < n; ++i) order.push_back(i);
    for (size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[r.below(i + 1)]);
    std::vector<bool> large(n, false);
    large[0] = true;
    for (int i = 0; i < large_count - 1; ++i) large[order[size_t(i)]] = true;

    auto log_uniform = [&](double lo, double hi) {
        return uint64_t(lo * std::exp(std::log(hi / lo) * r.unit()));
    };
    uint64_t small_sum = 0;
    for (size_t i = 1; i < n; ++i)
        if (!large[i]) {
            sizes[i] = std::clamp<uint64_t>(log_uniform(120, double(small_limit) * 1.15), 1, small_limit);
            small_sum += sizes[i];
        }
    std::vector<double> weight(n, 0);
    double weight_sum = 0;
    for (size_t i = 1; i < n; ++i)
        if (large[i]) {
            weight[i] = double(log_uniform(40'000, 4'000'000));
            weight_sum += weight[i];
        }
    const uint64_t large_budget = content_total - main_size - small_sum;
    for (size_t i = 1; i < n; ++i)
        if (large[i]) sizes[i] = std::max<uint64_t>(small_limit + 1, uint64_t(double(large_budget) * weight[i] / weight_sum));

    // Size parities decide which names start at an odd offset: name k starts
    // at an odd offset when the sizes before it add up to an odd number.
    std::vector<bool> odd(n + 1, false);
    {
        std::vector<size_t> pick;
        for (size_t k = 2; k < n; ++k) pick.push_back(k);  // name 1 follows the even main library
        for (size_t i = pick.size() - 1; i > 0; --i) std::swap(pick[i], pick[r.below(i + 1)]);
        for (int i = 0; i < odd_name_offsets; ++i) odd[pick[size_t(i)]] = true;
    }
    for (size_t k = 0; k + 1 < n; ++k) {
        bool want_odd_size = odd[k] != odd[k + 1];
        if (bool(sizes[k] & 1) == want_odd_size) continue;
        if (k == 0) return false;  // the main library's size is fixed and even
        if (large[k] || sizes[k] < small_limit) ++sizes[k];
        else --sizes[k];
    }
    // The largest file after the main library takes up what is left in an
    // even step, the last entry the odd byte, so every planned parity holds.
    uint64_t sum = 0;
    for (auto s : sizes) sum += s;
    int64_t rest = int64_t(content_total) - int64_t(sum);
    size_t biggest = 1;
    for (size_t i = 1; i < n; ++i)
        if (large[i] && sizes[i] > sizes[biggest]) biggest = i;
    int64_t even = rest & ~int64_t(1);
    if (rest < 0) even = -((-rest + 1) & ~int64_t(1));
    sizes[biggest] = uint64_t(int64_t(sizes[biggest]) + even);
    rest -= even;
    size_t last = n - 1;
    sizes[last] = uint64_t(int64_t(sizes[last]) + rest);
    if (sizes[last] == 0 || (!large[last] && sizes[last] > small_limit)) return false;
    return true;
}

bool check_shape(const std::vector<planned_file>& files, const std::vector<uint64_t>& sizes, std::string& why) {
    int depth_count[5] = {};
    std::set<std::string> folders;
    std::set<std::string> names;
    uint64_t total = 0, units = 0, offset = 0;
    int large = 0, odd = 0;
    size_t lo = 1000, hi = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& name = files[i].name;
        int slashes = int(std::count(name.begin(), name.end(), '\\'));
        if (slashes > 4) return why = "too deep: " + name, false;
        ++depth_count[slashes];
        for (size_t at = name.find('\\'); at != std::string::npos; at = name.find('\\', at + 1))
            folders.insert(name.substr(0, at));
        if (!names.insert(name).second) return why = "repeated name " + name, false;
        lo = std::min(lo, name.size());
        hi = std::max(hi, name.size());
        units += name.size();
        if (sizes[i] == 0) return why = "empty file", false;
        if (sizes[i] > small_limit) ++large;
        if (offset & 1) ++odd;
        offset += 2 * name.size() + 10 + sizes[i];
        total += sizes[i];
    }
    for (int d = 0; d < 5; ++d)
        if (depth_count[d] != names_per_depth[d]) return why = "backslash counts differ", false;
    if (files.size() != size_t(file_count)) return why = "file count", false;
    if (int(folders.size()) != directory_count) return why = "folder count " + std::to_string(folders.size()), false;
    if (lo != size_t(name_min) || hi != size_t(name_max)) return why = "name length range", false;
    if (units != name_units_total) return why = "name units", false;
    if (total != content_total) return why = "content total " + std::to_string(total), false;
    if (large != large_count) return why = "large files " + std::to_string(large), false;
    if (odd != odd_name_offsets) return why = "odd offsets " + std::to_string(odd), false;
    if (sizes[0] != main_size || files[0].depth != 0) return why = "main library", false;
    for (size_t i = 1; i < sizes.size(); ++i)
        if (sizes[i] >= sizes[0]) return why = "main library not the largest", false;
    return true;
}

}  // namespace

bool plan_application(rng& r, std::vector<planned_file>& files, std::vector<uint64_t>& sizes, std::string& why) {
    return plan_sizes(r, sizes) && plan_names(r, sizes, files) && check_shape(files, sizes, why);
}

}  // namespace bench
