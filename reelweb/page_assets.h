#pragma once
// The page's files, built into the program from reelweb/page/.

#include <string_view>

namespace reelhouse::reelweb {

extern const std::string_view kIndexHtml;
extern const std::string_view kLoginHtml;
extern const std::string_view kPageScript;
extern const std::string_view kPageStyle;

}  // namespace reelhouse::reelweb
