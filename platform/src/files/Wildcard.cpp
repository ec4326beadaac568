// Windows file-name wildcards, matched ignoring case.
#include "Wildcard.h"

#include "platform/text.h"

#include <algorithm>
#include <vector>

namespace plat::files {

bool MatchWildcard(std::u16string_view pattern, std::u16string_view name) {
    const size_t P = pattern.size(), N = name.size();
    // reach[j]: the first i pattern characters can match the first j name characters.
    std::vector<char> reach(N + 1, 0), next(N + 1, 0);
    reach[0] = 1;
    for (size_t i = 0; i < P; ++i) {
        char16_t c = pattern[i];
        std::fill(next.begin(), next.end(), 0);
        for (size_t j = 0; j <= N; ++j) {
            if (!reach[j]) continue;
            switch (c) {
            case u'*':
                for (size_t k = j; k <= N; ++k) next[k] = 1;
                j = N;  // everything after j is reached already
                break;
            case u'?':
                if (j == N || name[j] == u'.') next[j] = 1;
                else next[j + 1] = 1;
                break;
            case u'.':
                if (j == N) next[j] = 1;
                if (j < N && name[j] == u'.') next[j + 1] = 1;
                break;
            default:
                if (j < N && ToUpper(name[j]) == ToUpper(c)) next[j + 1] = 1;
                break;
            }
        }
        reach.swap(next);
    }
    return reach[N] != 0;
}

bool HasWildcards(std::u16string_view text) {
    return text.find_first_of(u"*?") != std::u16string_view::npos;
}

}  // namespace plat::files
