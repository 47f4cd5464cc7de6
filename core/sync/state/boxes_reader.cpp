#include "core/sync/state/boxes_reader.hpp"

#include <stdexcept>
#include <utility>

#include "core/sync/model/resource_node_json.hpp"

namespace tessary::sync {

using nlohmann::json;

namespace {

[[noreturn]] void wrong(const std::string& what, std::string_view type) {
  throw std::invalid_argument(what + " has type " + std::string(type));
}

}  // namespace

std::uint32_t BoxesReader::Items::add(std::uint32_t parent) {
  const std::size_t position = parents_.size();
  if (position == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<ResourceNode[]>(kBlock));
  parents_.push_back(parent);
  return static_cast<std::uint32_t>(position);
}

void BoxesReader::Items::truncate(std::size_t count) {
  for (std::size_t i = count; i < parents_.size(); ++i) at(i) = ResourceNode{};
  parents_.resize(count);
}

ResourceTree BoxesReader::Items::takeTree() {
  ResourceTree tree = ResourceTree::fromNested(
      parents_, [this](std::size_t position) -> ResourceNode& { return at(position); }, TreeType::Internal);
  blocks_.clear();
  parents_.clear();
  return tree;
}

std::optional<Boxes> BoxesReader::take() {
  std::optional<Boxes> boxes = std::move(boxes_);
  boxes_.reset();
  return boxes;
}

template <typename Event>
bool BoxesReader::toValue(Event&& event) {
  if (!value_) return false;
  event(*value_);
  if (value_->complete()) valueDone();
  return true;
}

void BoxesReader::valueDone() {
  const json value = value_->take();
  value_.reset();
  assign(value);
}

void BoxesReader::assign(const json& value) {
  Frame& frame = top();
  if (frame.kind == Frame::Kind::item) readResourceMember(items_.at(frame.position), frame.key, value, frame.extra, &pool_);
  else frame.members[frame.key] = value;
}

void BoxesReader::scalar(json value) {
  if (memberExpected_) {
    // Most members are scalars: read straight into the item, never held as a document.
    memberExpected_ = false;
    assign(value);
    return;
  }
  if (listExpected_) {
    wrong(top().kind == Frame::Kind::box ? "box state member tree" : "member children", value.type_name());
  }
  if (frames_.empty()) wrong("boxes", value.type_name());
  if (top().kind == Frame::Kind::boxes) wrong("box state member box", value.type_name());
  wrong("member resource", value.type_name());
}

bool BoxesReader::null() {
  if (toValue([](JsonBuilder& b) { return b.null(); })) return true;
  if (listExpected_ && top().kind == Frame::Kind::item) {
    // No contents, as an item without the member.
    listExpected_ = false;
    items_.truncate(top().position + 1);
    return true;
  }
  if (frames_.empty() && !listExpected_) {
    boxes_.reset();
    return true;
  }
  scalar(nullptr);
  return true;
}

bool BoxesReader::boolean(bool value) {
  if (toValue([&](JsonBuilder& b) { return b.boolean(value); })) return true;
  scalar(value);
  return true;
}

bool BoxesReader::number_integer(number_integer_t value) {
  if (toValue([&](JsonBuilder& b) { return b.number_integer(value); })) return true;
  scalar(value);
  return true;
}

bool BoxesReader::number_unsigned(number_unsigned_t value) {
  if (toValue([&](JsonBuilder& b) { return b.number_unsigned(value); })) return true;
  scalar(value);
  return true;
}

bool BoxesReader::number_float(number_float_t value, const string_t& text) {
  if (toValue([&](JsonBuilder& b) { return b.number_float(value, text); })) return true;
  scalar(value);
  return true;
}

bool BoxesReader::string(string_t& value) {
  if (toValue([&](JsonBuilder& b) { return b.string(value); })) return true;
  scalar(std::move(value));
  return true;
}

bool BoxesReader::binary(binary_t& value) {
  if (toValue([&](JsonBuilder& b) { return b.binary(value); })) return true;
  scalar(json::binary(value));
  return true;
}

bool BoxesReader::start_object(std::size_t elements) {
  if (memberExpected_) {
    memberExpected_ = false;
    value_.emplace();
  }
  if (toValue([&](JsonBuilder& b) { return b.start_object(elements); })) return true;
  if (listExpected_) {
    wrong(top().kind == Frame::Kind::box ? "box state member tree" : "member children", "object");
  }
  if (frames_.empty()) {
    boxes_.emplace();
    frames_.emplace_back(Frame::Kind::boxes);
    return true;
  }
  switch (top().kind) {
    case Frame::Kind::boxes: {
      std::string name = top().key;
      frames_.emplace_back(Frame::Kind::box);
      top().name = std::move(name);
      top().members = json::object();
      items_.truncate(0);
      return true;
    }
    case Frame::Kind::items: {
      // Below the list is the item that holds it, or the box.
      const Frame& holder = frames_[frames_.size() - 2];
      const std::uint32_t parent = holder.kind == Frame::Kind::item ? holder.position : ResourceTree::kTop;
      frames_.emplace_back(Frame::Kind::item);
      top().position = items_.add(parent);
      return true;
    }
    case Frame::Kind::box:
    case Frame::Kind::item:
      break;  // their members are read by key()
  }
  throw std::logic_error("boxes reader: an object where a member name was expected");
}

bool BoxesReader::key(string_t& name) {
  if (toValue([&](JsonBuilder& b) { return b.key(name); })) return true;
  Frame& frame = top();
  frame.key = std::move(name);
  if (frame.kind == Frame::Kind::box && frame.key == "tree") listExpected_ = true;
  else if (frame.kind == Frame::Kind::item && frame.key == "children") listExpected_ = true;
  else if (frame.kind != Frame::Kind::boxes) memberExpected_ = true;
  return true;
}

bool BoxesReader::end_object() {
  if (toValue([](JsonBuilder& b) { return b.end_object(); })) return true;
  Frame& frame = top();
  if (frame.kind == Frame::Kind::item) {
    finishResource(items_.at(frame.position), std::move(frame.extra), &pool_);
    frames_.pop_back();
  } else if (frame.kind == Frame::Kind::box) {
    BoxState box = boxStateFromJson(frame.members, &pool_);
    box.tree = items_.takeTree();
    std::string name = std::move(frame.name);
    frames_.pop_back();
    boxes_->set(name, std::move(box));
  } else {
    frames_.pop_back();
  }
  return true;
}

bool BoxesReader::start_array(std::size_t elements) {
  if (memberExpected_) {
    memberExpected_ = false;
    value_.emplace();
  }
  if (toValue([&](JsonBuilder& b) { return b.start_array(elements); })) return true;
  if (listExpected_) {
    listExpected_ = false;
    // A member named twice keeps its last value.
    items_.truncate(top().kind == Frame::Kind::item ? top().position + 1 : 0);
    frames_.emplace_back(Frame::Kind::items);
    return true;
  }
  if (frames_.empty()) wrong("boxes", "array");
  if (top().kind == Frame::Kind::boxes) wrong("box state member box", "array");
  wrong("member resource", "array");
}

bool BoxesReader::end_array() {
  if (toValue([](JsonBuilder& b) { return b.end_array(); })) return true;
  frames_.pop_back();
  return true;
}

bool BoxesReader::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
  return false;
}

}  // namespace tessary::sync
