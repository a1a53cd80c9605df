// The columns of the three lists: caption, width in pixels and the core's
// column shown there (what a header click sorts by).
#pragma once

#include "window/view.h"

namespace sorrelon::window {

inline constexpr int kListColumns = 7;

struct ListColumn {
  const char* caption;
  int width;
  int core;  // column of the core's row layout (catalogue/lists.h)
};

// The columns of `list`, kListColumns of them.
const ListColumn* Columns(ListId list);
// The core column shown in column `column` of `list`; -1 outside.
int CoreColumn(ListId list, int column);

}  // namespace sorrelon::window
