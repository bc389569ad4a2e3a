/*
 * Walks a section's items level by level: first the views, then the values of each grouping step
 * of the chosen view, and last the items themselves. SelectEntry records a choice, raises level_
 * and calls Build, which turns the choices so far into SQL and refills captions_ and images_. The
 * lists of the levels above wait on two stacks, from which GoBack restores them. Getters that
 * return the items of an entry or level may run their own query. TSBTree collects and orders the
 * single values when a tag holds several in one text.
 */
#include "library/navigator.h"

#include <glib.h>

#include <algorithm>
#include <chrono>

#include "foundation/objects/item.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "library/items.h"
#include "library/library_internal.h"
#include "foundation/placeholders/placeholders.h"
#include "library/views.h"

// ---- TSBTree -------------------------------------------------------------------

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::objects::TSolvanIntfImpl;
using solvan::text::AppendUtf8;
using solvan::text::FoldCase;
using solvan::text::NextChar;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::db::SQLArgs;

// Keys are matched folded, and the first spelling is kept while the value is replaced: "Rock" = a,
// then "rock" = b leaves "Rock" = b.
void TSBTree::Put(const std::string& key, const std::string& value) {
  auto [it, added] = index_.try_emplace(FoldCase(key), nodes_.size());
  if (added)
    nodes_.push_back({key, value});
  else
    nodes_[it->second].value = value;
}

// Moves the nodes into the order in which index_ iterates and repoints its entries, so later Put
// calls still find their node. Until this runs, Key and Value follow the order of insertion.
void TSBTree::FlattenInOrder() {
  std::vector<Node> ordered;
  ordered.reserve(nodes_.size());
  for (auto& [folded, at] : index_) {
    size_t old = at;
    at = ordered.size();
    ordered.push_back(std::move(nodes_[old]));
  }
  nodes_ = std::move(ordered);
}

std::string TSBTree::Key(int index) const {
  return index >= 0 && index < Count() ? nodes_[index].key : std::string();
}

std::string TSBTree::Value(int index) const {
  return index >= 0 && index < Count() ? nodes_[index].value : std::string();
}

void TSBTree::Clear() {
  index_.clear();
  nodes_.clear();  // keeps its storage for the next build
}

namespace {

// The size test keeps a lone "|" from counting as both its own start and end.
bool IsMultiValued(const std::string& text) { return text.size() >= 2 && text.front() == '|' && text.back() == '|'; }

// The first character of a text (as UTF-8); empty for an empty text.
std::string FirstChar(const std::string& text) {
  if (text.empty()) return {};
  size_t pos = 0;
  NextChar(text, pos);
  return text.substr(0, pos);
}

std::string MapFirstChar(const std::string& letter, bool upper) {
  if (letter.empty()) return {};
  size_t pos = 0;
  char32_t c = NextChar(letter, pos);
  c = upper ? g_unichar_toupper(c) : g_unichar_tolower(c);
  std::string out;
  AppendUtf8(out, c);
  return out;
}

bool StartsWithLetter(const std::string& text, const std::string& letter) {
  return SameText(FirstChar(text), letter);
}

// Moves start on to now, so successive calls time consecutive phases instead of the total.
double SecondsSince(std::chrono::steady_clock::time_point& start) {
  auto now = std::chrono::steady_clock::now();
  double s = std::chrono::duration<double>(now - start).count();
  start = now;
  return s;
}

}  // namespace

// ---- TSLViewNavigator ----------------------------------------------------------

void TSLViewNavigator::Sql::Add(const Sql& other) {
  text += other.text;
  args.insert(args.end(), other.args.begin(), other.args.end());
}

TSLViewNavigator::TSLViewNavigator(ComPtr<IDB> db, std::string section_name)
    : TSolvanIntfImpl(ISLViewNavigator::kIID, true),
      db_(std::move(db)),
      section_name_(std::move(section_name)),
      tags_(db_, true) {
  ComPtr<IDBTable> t = db_->GetTable("select view_id from views order by view_order");
  for (; !t->Eof(); t->Next()) views_.push_back(MakeCom<TSLView>(db_, slib::IntOrThrow(t->Field(0))));
  Build(true);
  if (views_.size() == 1) {
    // With a single view there is nothing to choose: it is entered at once, and top_ keeps GoBack
    // from returning to the view list.
    SelectEntry(0);
    top_ = 1;
  }
}

TSLViewNavigator::~TSLViewNavigator() = default;

std::string TSLViewNavigator::ColumnOfTag(const std::string& tag) const {
  // An empty tag stands for the item name. The result is empty for a tag without a column, so it
  // must be checked before it goes into SQL.
  return tag.empty() ? std::string("item_name") : tags_.ColumnOf(tag);
}

TSLViewNavigator::Sql TSLViewNavigator::ValueCondition(int step, const std::string& value) const {
  const std::string column = ColumnOfTag(selections_[step].tag);
  if (column.empty()) return {" ( 0 ) ", {}};  // the tag is no longer in use: nothing matches
  const auto& steps = view_->Steps();
  bool index = step < static_cast<int>(steps.size()) && SameText(steps[step]->GroupFunction(), "index");
  if (index && !value.empty()) {
    // Values beginning with the letter in either case, alone or inside a
    // multi-valued text; "%" and "_" in the letter are plain characters.
    std::string first = slib::EscapeLike(MapFirstChar(value, true));
    std::string second = slib::EscapeLike(MapFirstChar(value, false));
    // The four arguments follow the four marks in order; for "r" they are R%, r%, %|R% and %|r%.
    return {" ( ( " + column + " like ? escape '\\' ) or ( " + column + " like ? escape '\\' ) or ( " + column +
                " like ? escape '\\' ) or ( " + column + " like ? escape '\\' ) ) ",
            {first + "%", second + "%", "%|" + first + "%", "%|" + second + "%"}};
  }
  // Matches the value alone or framed inside a longer text: "Rock" finds both "Rock" and
  // "|Pop|Rock|".
  return {" ( ( " + column + " = ? ) or ( " + column + " like ? escape '\\' ) )  ",
          {value, "%|" + slib::EscapeLike(value) + "|%"}};
}

// Joins the conditions of the first k choices and the view's filter. A non-null last stands in for
// the value of the k-th choice, which lets get_EntryItems ask about an entry that has not been
// selected.
TSLViewNavigator::Sql TSLViewNavigator::Where(int k, const std::string* last) const {
  Sql conditions;
  k = std::min(k, GroupCount());
  for (int i = 0; i < k; ++i) {
    if (i) conditions.text += " and ";
    conditions.Add(ValueCondition(i, last && i == k - 1 ? *last : selections_[i].value));
  }
  if (!view_condition_.empty()) {
    if (!conditions.text.empty()) conditions.text += " and ";
    conditions.text += view_condition_;
  }
  if (!conditions.text.empty()) conditions.text = " where " + conditions.text;
  return conditions;
}

// Levels count from 1, so level 1 uses step 0. The column is the level's group tag, or item_name
// where there is none, and the step's own sort tag overrides either if it has a column.
std::string TSLViewNavigator::OrderTerm(int level) const {
  std::string sort_tag, sort_type;
  bool ascending = true;
  if (view_ && level >= 1 && level - 1 < static_cast<int>(view_->Steps().size())) {
    const TSLViewStep& step = *view_->Steps()[level - 1];
    sort_tag = step.SortTag();
    sort_type = step.SortType();
    ascending = step.SortAscending();
  }
  std::string column;
  if (level >= 1 && level - 1 < GroupCount()) column = tags_.ColumnOf(selections_[level - 1].tag);
  if (column.empty()) column = "item_name";
  if (!sort_tag.empty())
    if (std::string c = tags_.ColumnOf(sort_tag); !c.empty()) column = c;
  std::string term;
  // Adding 0 makes the database compare numbers, so 9 comes before 10; as text "10" would come
  // first.
  if (SameText(sort_type, "int"))
    term = " " + column + " + 0 ";
  else if (SameText(sort_type, "date"))
    term = " datenum( " + column + " ) ";
  else
    term = " lower ( " + column + " ) ";
  if (!ascending) term += " desc";
  return term;
}

std::string TSLViewNavigator::OrderTerms(int from, int to) const {
  std::string terms;
  for (int l = from; l <= to; ++l) {
    if (!terms.empty()) terms += " , ";
    terms += OrderTerm(l);
  }
  return terms;
}

// Every statement that may hold the view's filter runs as one read-only query.
ComPtr<IDBTable> TSLViewNavigator::Query(const Sql& sql) const {
  return db_->GetTableReadOnly(sql.text, SQLArgs(sql.args.data(), sql.args.size()));
}

// Fills the lists for the current level_, so level_ and the choices above it must be set first.
// With rebuild the lists are replaced in place; otherwise the old ones go onto the stacks for
// GoBack.
void TSLViewNavigator::Build(bool rebuild) {
  if (level_ == 0) {
    captions_.clear();
    images_.clear();
    for (const auto& v : views_) captions_.push_back(v->Name());
    return;
  }
  if (rebuild) {
    captions_.clear();
    images_.clear();
  } else {
    caption_stack_.push_back(std::move(captions_));
    image_stack_.push_back(std::move(images_));
    captions_ = {};
    images_ = {};
  }
  // Level n lies below n - 1 choices: at level 3 the first two narrow the query.
  Sql where = Where(level_ - 1, nullptr);
  std::string func;
  bool ascending = true;
  if (level_ - 1 < static_cast<int>(view_->Steps().size())) {
    func = view_->Steps()[level_ - 1]->GroupFunction();
    ascending = view_->Steps()[level_ - 1]->SortAscending();
  }
  std::string order = OrderTerm(level_);
  if (AtItemLevel()) {
    Sql sql{"select * from items" + where.text + " order by " + order, where.args};
    ComPtr<IDBTable> t = Query(sql);
    captions_.reserve(t->RowCount());
    images_.reserve(t->RowCount());
    for (; !t->Eof(); t->Next()) {
      captions_.push_back(slib::FieldText(t.get(), "item_name"));
      images_.push_back(slib::FieldText(t.get(), "item_image"));
    }
    // The list is made from the same result as the captions, so a position means the same item in
    // both; get_EntryItems relies on that.
    items_ = ComPtr<ISLItemList>::Attach(NewItemList(t, &tags_));
    return;
  }
  BuildGrouping(where, order, func, ascending);
}

// Reads the distinct values with one query, splits multi-valued texts into single values, and for
// the "index" function reduces the values to their first letters. timings_ records the phases of
// the query and the splitting.
void TSLViewNavigator::BuildGrouping(const Sql& where, const std::string& order, const std::string& func,
                                     bool ascending) {
  timings_.clear();
  auto clock = std::chrono::steady_clock::now();
  const std::string& tag = selections_[level_ - 1].tag;
  const std::string column = ColumnOfTag(tag);
  if (column.empty()) return;  // the tag is not in use: no entries
  // max picks one image per group, and prefers a non-empty one because the empty text sorts
  // lowest.
  Sql sql{"select " + column + " , max( item_image ) from items" + where.text + " group by " + column +
              " order by " + order,
          where.args};
  ComPtr<IDBTable> t = Query(sql);
  timings_ += Format("select = %1.2n", {SecondsSince(clock)});
  captions_.reserve(t->RowCount());
  images_.reserve(t->RowCount());
  bool multi = false;
  for (; !t->Eof(); t->Next()) {
    captions_.push_back(slib::Text(t->Field(0)));
    images_.push_back(slib::Text(t->Field(1)));
    multi = multi || IsMultiValued(captions_.back());
  }
  timings_ += Format(" : scan = %1.2n", {SecondsSince(clock)});
  // Splitting can produce a value twice: "Rock" and "|Pop|Rock|" give Pop and Rock once each. The
  // order now comes from the tree, not from the query.
  if (multi) {
    tree_.Clear();
    for (size_t i = 0; i < captions_.size(); ++i) {
      if (IsMultiValued(captions_[i])) {
        TStringList parts;
        SplitFramedList(captions_[i], parts, '|');
        for (const auto& part : parts.Items()) tree_.Put(part.Text, images_[i]);
      } else {
        tree_.Put(captions_[i], images_[i]);
      }
    }
    timings_ += Format(" : temp pop = %1.2n", {SecondsSince(clock)});
    tree_.FlattenInOrder();
    timings_ += Format(" : sort = %1.2n", {SecondsSince(clock)});
    captions_.clear();
    images_.clear();
    for (int i = 0; i < tree_.Count(); ++i) {
      captions_.push_back(tree_.Key(i));
      images_.push_back(tree_.Value(i));
    }
    timings_ += Format(" : repop = %1.2n", {SecondsSince(clock)});
    // A letter chosen earlier on the same tag narrows the merged values too.
    const auto& steps = view_->Steps();
    // The letter condition matches whole rows, so choosing R also brings in "|Pop|Rock|" and with
    // it Pop.
    for (int i = level_ - 2; i >= 0; --i) {
      if (!SameText(selections_[i].tag, tag) || i >= static_cast<int>(steps.size()) ||
          steps[i]->GroupFunction() != "index")
        continue;
      const std::string letter = FirstChar(selections_[i].value);
      size_t kept = 0;
      for (size_t j = 0; j < captions_.size(); ++j) {
        if (!StartsWithLetter(captions_[j], letter)) continue;
        captions_[kept] = std::move(captions_[j]);
        images_[kept] = std::move(images_[j]);
        ++kept;
      }
      captions_.resize(kept);
      images_.resize(kept);
    }
  }
  // "Abba", "ACDC" and "beck" become A and B. A letter gets no image of its own, so images_ stays
  // empty and EntryImage falls back on default_image_.
  if (SameText(func, "index")) {
    std::map<std::string, std::string> letters;  // folded -> upper-cased letter
    for (const std::string& c : captions_) {
      std::string letter = MapFirstChar(FirstChar(c), true);
      letters.try_emplace(FoldCase(letter), letter);
    }
    images_.clear();
    captions_.clear();
    for (auto& [folded, letter] : letters) captions_.push_back(letter);
    // The map is in ascending order and the query's direction is lost, so descending is applied
    // here.
    if (!ascending) std::reverse(captions_.begin(), captions_.end());
  }
}

bool TSLViewNavigator::SelectEntry(int index) {
  if (index < 0 || index >= static_cast<int>(captions_.size())) return false;
  if (level_ == 0) {
    view_ = views_[index];
    selections_.clear();
    // Groups end at the first step with neither tag nor function; steps after it add no level. Its
    // sort settings still apply to the items, because OrderTerm looks steps up by level.
    for (const auto& step : view_->Steps()) {
      if (step->GroupTag().empty() && step->GroupFunction().empty()) break;
      selections_.push_back({step->GroupTag(), ""});
    }
    // A view has no image, but GoBack pops one for each level left, so an empty one is pushed.
    chosen_images_.emplace_back();
    view_condition_.clear();
    std::string filter = Trim(view_->Filter());
    if (!filter.empty()) {
      solvan::text::TLookupValues columns([&](const std::string& name) { return tags_.ColumnOf(name); });
      std::string expanded = solvan::text::ExpandPlaceholders(filter, &columns);
      // The brackets keep an "or" in the filter from taking in the tag conditions joined to it by
      // "and".
      view_condition_ = " (" + expanded + ") ";
      try {
        // A trial run brings out a faulty filter here, before Build and the getters depend on it.
        db_->GetTableReadOnly("select item_id from items where " + view_condition_ + " limit 1");
      } catch (const std::exception&) {
        view_condition_.clear();  // not a usable condition: the view shows every item
      }
    }
    level_ = 1;
    Build(false);
    return true;
  }
  if (AtItemLevel()) return false;
  selections_[level_ - 1].value = captions_[index];
  // Read before Build replaces images_ with those of the next level.
  chosen_images_.push_back(EntryImage(index));
  ++level_;
  Build(false);
  // Passes through levels that offer a single entry, recording each as if chosen, so the stacks
  // and images stay in step for GoBack. It ends at the items at the latest.
  while (skip_single_ && !AtItemLevel() && captions_.size() == 1) {
    selections_[level_ - 1].value = captions_[0];
    chosen_images_.push_back(EntryImage(0));
    ++level_;
    Build(false);
  }
  return true;
}

// Undoes one selection, and further ones while skip_single_ is set and the level reached has a
// single entry. Returns false at top_.
bool TSLViewNavigator::GoBack() {
  if (level_ <= top_) return false;
  items_ = nullptr;
  if (level_ == 1) {
    selections_.clear();
    view_ = nullptr;
  } else {
    // The choice that led here is two below level_: leaving level 3 clears selections_[1].
    selections_[level_ - 2].value.clear();
  }
  --level_;
  // Refresh empties the stacks, so the level above then has to be built again; level_ is already
  // lowered, as Build expects.
  if (caption_stack_.empty() || image_stack_.empty()) {
    caption_stack_.clear();
    image_stack_.clear();
    Build(true);
  } else {
    captions_ = std::move(caption_stack_.back());
    images_ = std::move(image_stack_.back());
    caption_stack_.pop_back();
    image_stack_.pop_back();
  }
  if (!chosen_images_.empty()) chosen_images_.pop_back();
  // The result is ignored: this call has already moved, even if the inner one stops at top_.
  if (skip_single_ && captions_.size() == 1) GoBack();
  return true;
}

std::string TSLViewNavigator::EntryImage(int index) const {
  // images_ can be shorter than captions_, as it is for the views and index letters, so the
  // position is checked against images_ itself.
  std::string image = index >= 0 && index < static_cast<int>(images_.size()) ? images_[index] : std::string();
  return image.empty() ? default_image_ : image;
}

HRESULT TSLViewNavigator::get_EntryName(int32_t index, std::string* name) {
  return Safe(
      [&] {
        if (index < 0 || index >= static_cast<int>(captions_.size())) slib::ThrowListIndexError(index);
        *name = ValueOrUnknown(captions_[index]);
      },
      name);
}

HRESULT TSLViewNavigator::get_ViewName(std::string* name) {
  return Safe(
      [&] {
        if (level_ > 0 && view_) *name = view_->Name();
      },
      name);
}

HRESULT TSLViewNavigator::get_AtItems(VARIANT_BOOL* at_items) {
  return Safe([&] { *at_items = ToVariantBool(level_ > 0 && AtItemLevel()); }, at_items);
}

HRESULT TSLViewNavigator::Select(int32_t index, VARIANT_BOOL* entered) {
  return Safe([&] { *entered = ToVariantBool(SelectEntry(index)); }, entered);
}

HRESULT TSLViewNavigator::Back(VARIANT_BOOL* moved) {
  return Safe([&] { *moved = ToVariantBool(GoBack()); }, moved);
}

// Gives the items behind an entry without entering it: at the item level the one item by its id,
// at a grouping level those matching the choices so far plus this entry.
HRESULT TSLViewNavigator::get_EntryItems(int32_t index, ISLItemList** items) {
  return Safe(
      [&] {
        Sql where;
        if (level_ == 0) {
          if (!view_condition_.empty()) where.text = " where  " + view_condition_ + " ";
        } else if (AtItemLevel()) {
          auto* list = static_cast<TSLItemTable*>(items_.get());
          if (!list || index < 0 || index >= list->Count()) slib::ThrowListIndexError(index);
          where = {" where  item_id = ? ", {list->IdAt(index)}};
        } else {
          if (index < 0 || index >= static_cast<int>(captions_.size())) slib::ThrowListIndexError(index);
          where = Where(level_, &captions_[index]);
        }
        std::string order;
        if (level_ >= 1) {
          // Entries are sorted by the levels still below: with two groups, level 1 uses the terms
          // of levels 2 and 3.
          std::string terms = OrderTerms(level_ + 1, GroupCount() + 1);
          if (!terms.empty()) order = " order by " + terms;
        }
        Sql sql{"select * from items " + where.text + " " + order + " ", where.args};
        *items = NewItemList(Query(sql), &tags_);
      },
      items);
}

HRESULT TSLViewNavigator::get_EntryCount(int32_t* count) {
  return Safe([&] { *count = static_cast<int32_t>(captions_.size()); }, count);
}

HRESULT TSLViewNavigator::get_AtTop(VARIANT_BOOL* at_top) {
  return Safe([&] { *at_top = ToVariantBool(level_ == top_); }, at_top);
}

HRESULT TSLViewNavigator::get_GroupTag(std::string* tag) {
  return Safe(
      [&] {
        if (level_ > 0 && !AtItemLevel()) *tag = selections_[level_ - 1].tag;
      },
      tag);
}

HRESULT TSLViewNavigator::get_Items(ISLItemList** items) {
  return Safe(
      [&] {
        if (level_ > 0 && AtItemLevel() && items_)
          CopyToOut(items_, items);
        else
          *items = NewItemList(nullptr, nullptr);
      },
      items);
}

HRESULT TSLViewNavigator::get_EntryImage(int32_t index, std::string* image) {
  return Safe([&] { *image = EntryImage(index); }, image);
}

HRESULT TSLViewNavigator::get_Title(std::string* title) {
  return Safe(
      [&] {
        if (level_ == 0) {
          *title = "All views";
        } else if (level_ == 1) {
          *title = view_ ? view_->Name() : std::string();
        } else {
          // Takes the nearest choice with a text: at level 3 with "Rock" and then an empty value
          // the title is Rock.
          for (int i = std::min(level_ - 2, GroupCount() - 1); i >= 0; --i)
            if (!selections_[i].value.empty()) {
              *title = selections_[i].value;
              return;
            }
          *title = unknown_text_;
        }
      },
      title);
}

HRESULT TSLViewNavigator::get_ParentTitle(std::string* title) {
  return Safe(
      [&] {
        if (level_ == 2)
          *title = view_ ? view_->Name() : std::string();
        else if (level_ >= 3 && level_ - 3 < GroupCount())
          *title = ValueOrUnknown(selections_[level_ - 3].value);
      },
      title);
}

HRESULT TSLViewNavigator::get_DefaultMode(std::string* mode) {
  return Safe([&] { *mode = default_mode_; }, mode);
}
HRESULT TSLViewNavigator::put_DefaultMode(const std::string& mode) {
  return Safe([&] { default_mode_ = mode; });
}
HRESULT TSLViewNavigator::get_UnknownText(std::string* text) {
  return Safe([&] { *text = unknown_text_; }, text);
}
HRESULT TSLViewNavigator::put_UnknownText(const std::string& text) {
  return Safe([&] { unknown_text_ = text; });
}
HRESULT TSLViewNavigator::get_ViewsMode(std::string* mode) {
  return Safe([&] { *mode = views_mode_; }, mode);
}
HRESULT TSLViewNavigator::put_ViewsMode(const std::string& mode) {
  return Safe([&] { views_mode_ = mode; });
}
HRESULT TSLViewNavigator::get_DefaultImage(std::string* image) {
  return Safe([&] { *image = default_image_; }, image);
}
HRESULT TSLViewNavigator::put_DefaultImage(const std::string& image) {
  // EntryImage reads this on each call, so the current entries follow at once, while
  // chosen_images_ keeps what was recorded when each choice was made.
  return Safe([&] { default_image_ = image; });
}
HRESULT TSLViewNavigator::get_SkipSingle(VARIANT_BOOL* skip) {
  return Safe([&] { *skip = ToVariantBool(skip_single_); }, skip);
}
HRESULT TSLViewNavigator::put_SkipSingle(VARIANT_BOOL skip) {
  return Safe([&] { skip_single_ = skip != 0; });
}

HRESULT TSLViewNavigator::get_Mode(std::string* mode) {
  return Safe(
      [&] {
        if (level_ == 0) {
          *mode = views_mode_.empty() ? default_mode_ : views_mode_;
          return;
        }
        if (view_ && level_ - 1 < static_cast<int>(view_->Steps().size())) *mode = view_->Steps()[level_ - 1]->Mode();
        if (mode->empty()) *mode = default_mode_;
      },
      mode);
}

HRESULT TSLViewNavigator::get_CurrentItems(ISLItemList** items) {
  return Safe(
      [&] {
        Sql where = Where(level_ - 1, nullptr);
        std::string order;
        if (level_ >= 1) order = " order by " + OrderTerms(level_, GroupCount() + 1);
        Sql sql{"select * from items " + where.text + " " + order, where.args};
        *items = NewItemList(Query(sql), &tags_);
      },
      items);
}

HRESULT TSLViewNavigator::get_AtViews(VARIANT_BOOL* at_views) {
  return Safe([&] { *at_views = ToVariantBool(level_ == 0); }, at_views);
}

HRESULT TSLViewNavigator::get_CanGoBack(VARIANT_BOOL* can_go_back) {
  return Safe([&] { *can_go_back = ToVariantBool(level_ > top_); }, can_go_back);
}

HRESULT TSLViewNavigator::get_SelectedImage(std::string* image) {
  return Safe(
      [&] {
        if (!chosen_images_.empty()) *image = chosen_images_.back();
      },
      image);
}

HRESULT TSLViewNavigator::get_Level(int32_t* level) {
  // Callers count from 1: the view list is level 1 here but 0 inside.
  return Safe([&] { *level = level_ + 1; }, level);
}

HRESULT TSLViewNavigator::get_Path(std::string* path) {
  return Safe(
      [&] {
        if (level_ == 0 || !view_) return;
        *path = view_->Name();
        // Only choices already made are shown, for example Music\artist=Abba for the view Music at
        // level 2.
        for (int i = 0; i < std::min(level_ - 1, GroupCount()); ++i)
          *path += "\\" + (selections_[i].tag.empty() ? std::string("<name>") : selections_[i].tag) + "=" +
                   selections_[i].value;
      },
      path);
}

HRESULT TSLViewNavigator::get_Selections(ISolvanItem** selections) {
  return Safe(
      [&] {
        ComPtr<TDictionary> item = TDictionary::CreateCounted();
        // selections_ has an entry for each group from the start, so the bound leaves out those
        // not yet chosen.
        for (int i = 0; i < std::min(level_ - 1, GroupCount()); ++i)
          item->SetValue(selections_[i].tag, Variant(selections_[i].value));
        CopyToOut(static_cast<ISolvanItem*>(item.get()), selections);
      },
      selections);
}

HRESULT TSLViewNavigator::get_Timings(std::string* timings) {
  return Safe([&] { *timings = timings_; }, timings);
}

HRESULT TSLViewNavigator::get_SectionName(std::string* name) {
  return Safe([&] { *name = section_name_; }, name);
}

HRESULT TSLViewNavigator::Refresh() {
  return Safe([&] {
    // The tags are loaded first because Build takes its columns from them.
    tags_.Load();
    Build(true);
    // The saved lists predate the reload; dropping them makes GoBack build those levels afresh.
    caption_stack_.clear();
    image_stack_.clear();
  });
}
