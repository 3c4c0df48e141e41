#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

// Walks over trees whose depth the user controls (syntax trees, expressions,
// plans): a chain of a hundred thousand ANDs is a tree that deep, so these
// walks keep their own stack on the heap instead of recursing. A tree type
// takes part by giving a `children(node, emit)` function that calls
// emit(child) for each direct child, in order.
namespace velmora::tree {

// What a pre-order visitor asks for after seeing a node.
enum class Step : unsigned char {
  Descend,  // visit the node's children next
  Skip,     // leave its children out
  Stop,     // end the walk
};

// Visits the nodes under `root` (root included) parents first, children in
// the order `children` gives them. Returns false when the visitor stopped.
template <typename Node, typename Children, typename Visit>
bool visit_pre_order(Node& root, Children&& children, Visit&& visit) {
  std::vector<Node*> pending{&root};
  std::vector<Node*> siblings;
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    const Step step = visit(*node);
    if (step == Step::Stop) return false;
    if (step == Step::Skip) continue;
    siblings.clear();
    children(*node, [&](Node& child) { siblings.push_back(&child); });
    for (auto child = siblings.rbegin(); child != siblings.rend(); ++child) pending.push_back(*child);
  }
  return true;
}

// Visits the nodes under `root` children first (in the order `children`
// gives them), then their parent.
template <typename Node, typename Children, typename Visit>
void visit_post_order(Node& root, Children&& children, Visit&& visit) {
  struct Frame {
    Node* node;
    bool expanded;
  };
  std::vector<Frame> pending{{&root, false}};
  std::vector<Node*> siblings;
  while (!pending.empty()) {
    if (pending.back().expanded) {
      Node* node = pending.back().node;
      pending.pop_back();
      visit(*node);
      continue;
    }
    pending.back().expanded = true;
    siblings.clear();
    children(*pending.back().node, [&](Node& child) { siblings.push_back(&child); });
    for (auto child = siblings.rbegin(); child != siblings.rend(); ++child) pending.push_back({*child, false});
  }
}

// Computes a Result for every node under `root` from the Results of its
// children, bottom-up: build(node, children's results in order) -> Result.
// Returns the root's Result.
template <typename Result, typename Node, typename Children, typename Build>
Result fold(Node& root, Children&& children, Build&& build) {
  struct Frame {
    Node* node;
    size_t first_result;
    bool expanded;
  };
  std::vector<Frame> pending{{&root, 0, false}};
  std::vector<Result> results;
  std::vector<Node*> siblings;
  while (!pending.empty()) {
    Frame& frame = pending.back();
    if (frame.expanded) {
      Node* node = frame.node;
      const size_t first = frame.first_result;
      pending.pop_back();
      Result result = build(*node, std::span<Result>(results.data() + first, results.size() - first));
      results.erase(results.begin() + static_cast<std::ptrdiff_t>(first), results.end());
      results.push_back(std::move(result));
      continue;
    }
    frame.expanded = true;
    frame.first_result = results.size();
    siblings.clear();
    children(*frame.node, [&](Node& child) { siblings.push_back(&child); });
    for (auto child = siblings.rbegin(); child != siblings.rend(); ++child) pending.push_back({*child, 0, false});
  }
  return std::move(results.back());
}

// Destroys a tree without recursion: `take_children(node, out)` moves the
// node's children out of it (into `out`), leaving it childless, so that
// destroying each node afterwards never reaches further down. Call it from a
// node type's destructor with the node's own children already taken.
template <typename Owned, typename TakeChildren>
void dismantle(std::vector<Owned>& pending, TakeChildren&& take_children) {
  while (!pending.empty()) {
    Owned next = std::move(pending.back());
    pending.pop_back();
    take_children(next, pending);
  }
}

}  // namespace velmora::tree
