// A subject table: {mask, handler} rows that a record tries in order on the
// subject of each message; the first row whose mask matches (letter case
// aside) handles it. This is how a record answers its subjects in place of a
// chain of subject tests, and the one way controls and screens answer their
// "control.*" and "screen.*" subjects:
//
//   bool TMyControl::Process(ISolvanMessage* message) {
//     using Self = TMyControl;
//     static const solvan::kit::SubjectTable<bool (*)(Self&, ISolvanMessage*)> kSubjects{
//         {"control.button.click", [](Self& self, ISolvanMessage* m) { ...; return true; }},
//         {"screen.*", nullptr},  // known, nothing to do
//     };
//     return kSubjects.Dispatch(FoldCase(MessageSubject(message)), *this, message);
//   }
//
// Written inside a member function, the rows' lambdas reach the owner's
// private members. The answer (here: consumed or not) is the handler's.
//
// A handler may also be a member function (called on the first argument,
// a pointer); a null handler is a row that matches and does nothing. Masks are
// those of subject_masks.h and are read once, when the table is built; a
// table is read-only afterwards and may be shared between threads.
#pragma once

#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/plugin_kit/subject_masks.h"

namespace solvan::kit {

template <class Handler>
class SubjectTable {
 public:
  struct Row {
    std::string_view mask;
    Handler handler;
  };

  // Throws InvalidMaskError for a mask that does not parse.
  SubjectTable(std::initializer_list<Row> rows) {
    rows_.reserve(rows.size());
    for (const Row& r : rows) rows_.push_back({TSubjectMask(r.mask), r.handler});
  }

  // The row that handles the subject (which must be lower case: FoldCase),
  // or null when none does.
  const Handler* Find(std::string_view folded_subject) const {
    for (const Entry& e : rows_)
      if (e.mask.MatchesFolded(folded_subject)) return &e.handler;
    return nullptr;
  }

  // Calls the handler of the subject's row and answers what it answers;
  // false (or nothing) when no row matches or its handler is null.
  template <class... Args>
  auto Dispatch(std::string_view folded_subject, Args&&... args) const {
    using Result = decltype(Call(std::declval<const Handler&>(), std::forward<Args>(args)...));
    const Handler* h = Find(folded_subject);
    if (!h || !*h) return Result();
    return Call(*h, std::forward<Args>(args)...);
  }

 private:
  struct Entry {
    TSubjectMask mask;
    Handler handler;
  };

  template <class Self, class... Args>
  static decltype(auto) Call(const Handler& h, Self&& self, Args&&... args) {
    if constexpr (std::is_member_function_pointer_v<Handler>)
      return (std::forward<Self>(self)->*h)(std::forward<Args>(args)...);
    else
      return h(std::forward<Self>(self), std::forward<Args>(args)...);
  }

  std::vector<Entry> rows_;
};

}  // namespace solvan::kit
