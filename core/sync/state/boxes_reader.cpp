#include "core/sync/state/boxes_reader.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/sync/model/resource_node_json.hpp"

namespace tessary::sync {

using nlohmann::json;

namespace {

[[noreturn]] void wrong(const std::string& what, std::string_view type) {
  throw std::invalid_argument(what + " has type " + std::string(type));
}

// Room for a tree is guessed once this many of its items are read.
constexpr std::size_t kSample = 1024;

// Room for the tree's items, guessed from the first ones: the rest of the file holds about as
// many items per byte (it may hold other boxes too; a guess too large costs address space only,
// one too small moves the tree as it grows). An item is never counted shorter than an item we
// write with nothing in it.
void makeRoom(const JsonReader& in, ResourceTree::NestedBuilder& items, std::uint64_t sampleBytes) {
  constexpr std::uint64_t kShortestItem = 256;
  const std::uint64_t perItem = std::max<std::uint64_t>(sampleBytes / kSample, kShortestItem);
  const std::uint64_t rest = in.size() > in.offset() ? in.size() - in.offset() : 0;
  try {
    items.reserve(kSample + static_cast<std::size_t>(rest / perItem));
  } catch (const std::exception&) {
    // Only a guess: the tree grows as it is read instead.
  }
}

}  // namespace

std::optional<Boxes> BoxesReader::take() {
  std::optional<Boxes> boxes = std::move(boxes_);
  boxes_.reset();
  return boxes;
}

void BoxesReader::read(JsonReader& in) {
  const JsonReader::Kind kind = in.peek();
  if (kind == JsonReader::Kind::null) {
    in.scalar();
    boxes_.reset();
    return;
  }
  if (kind != JsonReader::Kind::object) wrong("boxes", JsonReader::kindName(kind));
  boxes_.emplace();
  in.beginObject();
  std::string_view name;
  while (in.nextMember(name)) {
    std::string externalId(name);
    const JsonReader::Kind box = in.peek();
    if (box != JsonReader::Kind::object) wrong("box state member box", JsonReader::kindName(box));
    boxes_->set(externalId, readBox(in));
  }
}

BoxState BoxesReader::readBox(JsonReader& in) {
  in.beginObject();
  ResourceTree::NestedBuilder items(TreeType::Internal);
  json members = json::object();
  std::string_view name;
  while (in.nextMember(name)) {
    if (name == "tree") {
      const JsonReader::Kind kind = in.peek();
      if (kind != JsonReader::Kind::array) wrong("box state member tree", JsonReader::kindName(kind));
      // A member named twice keeps its last value.
      items.truncate(0);
      readTree(in, items);
    } else {
      std::string key(name);
      members[key] = in.value();
    }
  }
  BoxState box = boxStateFromJson(members, &pool_);
  box.tree = std::move(items).finish();
  return box;
}

void BoxesReader::readTree(JsonReader& in, ResourceTree::NestedBuilder& items) {
  // The items whose members are being read, innermost first in `open[depth - 1]` (a list of
  // contents is read inside its item, without a call per level: a deep tree needs no deep
  // stack). Entries stay for the next item at their depth, their text's room with them.
  struct Open {
    std::uint32_t position = 0;
    std::string extra;  // its members the engine does not type
  };
  std::vector<Open> open;
  std::size_t depth = 0;
  const std::uint64_t start = in.offset();
  bool sized = items.size() >= kSample;
  in.beginArray();
  for (;;) {
    // In a list: the tree's, or the contents of the innermost open item.
    if (in.nextElement()) {
      const JsonReader::Kind kind = in.peek();
      if (kind != JsonReader::Kind::object) wrong("member resource", JsonReader::kindName(kind));
      in.beginObject();
      const std::uint32_t parent = depth == 0 ? ResourceTree::kTop : open[depth - 1].position;
      if (depth == open.size()) open.emplace_back();
      open[depth].position = items.add(parent);
      if (items.size() == kSample && !sized) {
        sized = true;
        makeRoom(in, items, in.offset() - start);
      }
      open[depth].extra.clear();
      ++depth;
    } else if (depth == 0) {
      return;
    }
    // The innermost item's members, up to its list of contents or its end.
    Open& item = open[depth - 1];
    bool contents = false;
    std::string_view name;
    while (!contents && in.nextMember(name)) {
      if (name != "children") {
        readResourceMember(items.at(item.position), name, in, item.extra, pool_);
        continue;
      }
      const JsonReader::Kind kind = in.peek();
      if (kind == JsonReader::Kind::null) {
        in.scalar();  // no contents, as an item without the member
      } else if (kind != JsonReader::Kind::array) {
        wrong("member children", JsonReader::kindName(kind));
      } else {
        in.beginArray();
        contents = true;
      }
      // A member named twice keeps its last value.
      items.truncate(item.position + 1);
    }
    if (contents) continue;
    finishResource(items.at(item.position), item.extra, pool_);
    --depth;
  }
}

}  // namespace tessary::sync
