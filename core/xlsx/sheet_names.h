// The names Excel takes for sheets, the same in .xls and .xlsx files: both
// writers give their sheets the names made here, so that a workbook saved in
// either format shows the same tabs.
#pragma once

#include "core/xls/xls_file.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tessaly {

// Turns the sheets' names (UTF-16, in sheet order) into names Excel takes: at
// most 31 characters, none of [ ] : * ? / \ or a control character (each
// becomes "_"), no apostrophe at either end, never empty ("Sheet<n>" for the
// n-th sheet), and unique without regard to case (" (2)", " (3)", ... after a
// name that is taken, shortened to leave room for it).
inline std::vector<std::u16string> ExcelSheetNames(std::vector<std::u16string> given) {
    auto truncate = [](std::u16string& name, std::size_t max) {
        if (name.size() <= max)
            return;
        // Never keep half of a surrogate pair.
        if (max > 0 && name[max - 1] >= 0xD800 && name[max - 1] <= 0xDBFF)
            --max;
        name.resize(max);
    };
    auto folded = [](const std::u16string& name) {
        std::u16string f = name;
        for (char16_t& c : f)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
        return f;
    };

    std::vector<std::u16string> names;
    names.reserve(given.size());
    std::unordered_set<std::u16string> taken;
    for (std::size_t s = 0; s < given.size(); ++s) {
        std::u16string name = std::move(given[s]);
        for (char16_t& c : name)
            if (c == u'[' || c == u']' || c == u':' || c == u'*' || c == u'?' || c == u'/' ||
                c == u'\\' || c < 0x20)
                c = u'_';
        if (name.empty()) {
            const std::string fallback = "Sheet" + std::to_string(s + 1);
            name.assign(fallback.begin(), fallback.end());
        }
        truncate(name, kXlsMaxSheetNameChars);
        if (name.front() == u'\'')
            name.front() = u'_';
        if (name.back() == u'\'')
            name.back() = u'_';
        if (taken.count(folded(name)) != 0) {
            const std::u16string base = name;
            for (int n = 2;; ++n) {
                const std::string suffix = " (" + std::to_string(n) + ")";
                name = base;
                truncate(name, kXlsMaxSheetNameChars - suffix.size());
                name.append(suffix.begin(), suffix.end());
                if (taken.count(folded(name)) == 0)
                    break;
            }
        }
        taken.insert(folded(name));
        names.push_back(std::move(name));
    }
    return names;
}

} // namespace tessaly
