/*
 * For each visible input row, walks the graph from the node in the source column and emits rows
 * made of the input's columns, a list of edge ids (empty in DistinctTargets mode) and the node
 * reached. Paths mode lists, depth first on a frame stack, every walk that uses no edge twice; the
 * other modes search breadth first, visiting each node once, and Shortest with a bound target
 * other than the source searches from both ends. The walk state is held in members, so a row's
 * walk can stop when the output chunk fills and resume on the next call.
 */
#include "core/execution/operators/var_expand.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace velmora {
namespace {

class VarExpandOperator final : public Operator {
 public:
  VarExpandOperator(OperatorPtr child, ExecutionContext context, VarExpandOptions options)
      : child_(std::move(child)), context_(std::move(context)), options_(std::move(options)) {}

  std::string_view name() const override { return "VariableLengthExpand"; }
  // For example, paths mode from 1 to 3 edges with a target column gives "VariableLengthExpand
  // (paths, 1..3 edges, to a bound node)".
  std::string describe() const override {
    std::string mode = options_.mode == VarExpandMode::Paths             ? "paths"
                       : options_.mode == VarExpandMode::DistinctTargets ? "distinct targets"
                                                                          : "shortest";
    return std::string(name()) + " (" + mode + ", " + std::to_string(options_.min_hops) + ".." +
           std::to_string(options_.max_hops) + " edges" + (options_.target_column ? ", to a bound node" : "") + ")";
  }

 protected:
  void release_inputs(std::vector<OperatorPtr>& inputs) override { release_input(child_, inputs); }
  void list_inputs(std::vector<const Operator*>& inputs) const override { inputs.push_back(child_.get()); }

  OperatorResult next_chunk() override {
    while (true) {
      if (exhausted_) return std::optional<DataChunk>();
      if (!input_) {
        OperatorResult pulled = child_->next();
        if (!pulled) return std::unexpected(std::move(pulled.error()));
        if (!pulled->has_value()) {
          exhausted_ = true;
          return std::optional<DataChunk>();
        }
        input_ = std::move(**pulled);
        input_position_ = 0;
        row_started_ = false;
      }
      if (!output_) start_output();
      // A row's walk may stop midway when the output fills; row_started_ keeps start_row from
      // running again when it resumes.
      while (output_rows_ < kChunkCapacity && input_position_ < input_->visible_count()) {
        if (!row_started_) {
          if (auto started = start_row(); !started) return std::unexpected(std::move(started.error()));
          row_started_ = true;
        }
        if (walk()) {
          ++input_position_;
          row_started_ = false;
        }
      }
      if (input_position_ >= input_->visible_count()) input_.reset();
      // Returns as soon as the output fills, or once the current input chunk is used up with rows
      // written; chunks that give no rows are passed over within the same call.
      if (output_rows_ >= kChunkCapacity || (!input_ && output_rows_ > 0)) return finish_output();
    }
  }

  void reset_state() override {
    child_->reset();
    input_.reset();
    output_.reset();
    output_rows_ = 0;
    input_position_ = 0;
    row_started_ = false;
    exhausted_ = false;
  }

 private:
  struct Frame {
    NodeId node;
    // The node's neighbours; the next to try.
    std::vector<Neighbor> neighbors;
    size_t next = 0;
  };

  // The output columns are the input's own, then an Any column for the edge-id list and a Node
  // column for the node reached, in the order emit writes them.
  void start_output() {
    std::vector<LogicalType> schema;
    for (size_t index = 0; index < input_->column_count(); ++index) {
      schema.push_back(input_->column(index).logical_type());
    }
    schema.emplace_back(LogicalTypeId::Any);
    schema.emplace_back(LogicalTypeId::Node);
    output_ = DataChunk::with_capacity(schema, kChunkCapacity);
    output_rows_ = 0;
  }

  OperatorResult finish_output() {
    DataChunk output = std::move(*output_);
    output_.reset();
    output.set_count(output_rows_);
    output_rows_ = 0;
    return output;
  }

  void emit(NodeId reached, const std::vector<EdgeId>& edges) {
    const size_t row = input_->visible_row(input_position_);
    const size_t width = input_->column_count();
    for (size_t index = 0; index < width; ++index) output_->column(index).append_from(input_->column(index), row);
    std::vector<Value> ids;
    ids.reserve(edges.size());
    // The edges are copied into new values, so later changes to path_ leave rows already written
    // untouched.
    for (EdgeId edge : edges) ids.push_back(Value::int64(static_cast<int64_t>(edge.value)));
    output_->column(width).push(Value::list(std::move(ids)));
    output_->column(width + 1).push_node_id(reached);
    ++output_rows_;
  }

  bool wanted(NodeId node) const { return !target_ || *target_ == node; }

  void read_neighbors(NodeId node, std::vector<Neighbor>& out) { read_neighbors(node, options_.direction, out); }

  void read_neighbors(NodeId node, Direction direction, std::vector<Neighbor>& out) {
    out.clear();
    // Type names are looked up in the store on first use and kept in type_ids_; with no names,
    // type_ids_ stays empty and is passed to the store unchanged.
    if (!options_.edge_types.empty() && type_ids_.size() != options_.edge_types.size()) {
      type_ids_.clear();
      for (const std::string& type : options_.edge_types) {
        if (auto id = context_.store->edge_type_id(type)) type_ids_.push_back(*id);
      }
      // No edge can have a type the store has never seen.
      if (type_ids_.empty()) return;
    }
    context_.store->append_neighbors(node, direction, context_.view, type_ids_, true, out);
  }

  // Prepares the walk from the current input row's source.
  std::expected<void, OperatorError> start_row() {
    const size_t row = input_->visible_row(input_position_);
    frames_.clear();
    path_.clear();
    on_path_.clear();
    queue_.clear();
    parents_.clear();
    queue_position_ = 0;
    scratch_.clear();
    scratch_position_ = 0;
    source_.reset();
    target_.reset();
    // A source column outside the input is an error for the whole operator, while a target column
    // outside it only gives this row no results.
    if (options_.source_column >= input_->column_count()) {
      return std::unexpected(
          OperatorError::column_not_found("Column " + std::to_string(options_.source_column) + " not found"));
    }
    const ValueVector& column = input_->column(options_.source_column);
    // A null source leaves source_ unset, which walk treats as a row with no results.
    if (column.is_null(row)) return {};
    auto source = column.get_node_id(row);
    if (!source) return std::unexpected(OperatorError::execution("Expected node ID in source column"));
    if (options_.target_column) {
      if (*options_.target_column >= input_->column_count()) return {};
      auto target = input_->column(*options_.target_column).get_node_id(row);
      // A null target is reached by no path.
      if (!target) return {};
      target_ = *target;
    }
    source_ = *source;
    if (options_.mode == VarExpandMode::Paths) {
      frames_.push_back(Frame{*source, {}, 0});
      read_neighbors(*source, frames_.back().neighbors);
      // The zero-edge row is emitted by walk, not here, so that it too waits for room in the
      // output.
      if (options_.min_hops == 0 && wanted(*source)) pending_zero_ = true;
    } else {
      // The source is its own parent at depth 0; its edge kInvalidId is never read, because
      // path_to stops at the source.
      parents_.emplace(source->value, Parent{*source, EdgeId{kInvalidId}, 0});
      queue_.push_back(*source);
      pending_zero_ = options_.min_hops == 0 && wanted(*source);
      source_reached_again_ = false;
    }
    return {};
  }

  // Emits rows for the current input row until the output is full (false) or
  // the row's walk is over (true).
  bool walk() {
    if (!source_) return true;
    if (pending_zero_) {
      if (output_rows_ >= kChunkCapacity) return false;
      pending_zero_ = false;
      emit(*source_, {});
      // A bound target equal to the source has the empty path as its shortest, so nothing more is
      // searched.
      if (options_.mode == VarExpandMode::Shortest && target_) return true;
    }
    if (options_.mode == VarExpandMode::Shortest && target_ && *target_ != *source_) {
      // One path at most: searched from both ends, it is emitted at once.
      if (output_rows_ >= kChunkCapacity) return false;
      if (shortest_between(*source_, *target_)) emit(*target_, path_);
      return true;
    }
    return options_.mode == VarExpandMode::Paths ? walk_paths() : walk_breadth_first();
  }

  // The backward search follows edges against the walk's direction; any other direction is
  // returned unchanged.
  static Direction reversed(Direction direction) {
    if (direction == Direction::Outgoing) return Direction::Incoming;
    if (direction == Direction::Incoming) return Direction::Outgoing;
    return direction;
  }

  // A shortest path from `source` to `target` (which differ) into path_,
  // searched breadth first from both ends, a whole level of the smaller
  // frontier at a time, so that the first level where the searches meet
  // holds a shortest path. False when none has at most max_hops edges.
  bool shortest_between(NodeId source, NodeId target) {
    parents_.clear();
    back_parents_.clear();
    parents_.emplace(source.value, Parent{source, EdgeId{kInvalidId}, 0});
    back_parents_.emplace(target.value, Parent{target, EdgeId{kInvalidId}, 0});
    std::vector<NodeId> forward{source};
    std::vector<NodeId> backward{target};
    std::vector<NodeId> next;
    uint32_t forward_depth = 0;
    uint32_t backward_depth = 0;
    while (!forward.empty() && !backward.empty() && forward_depth + backward_depth < options_.max_hops) {
      // The smaller frontier is expanded, the source side on a tie.
      const bool from_source = forward.size() <= backward.size();
      auto& frontier = from_source ? forward : backward;
      auto& mine = from_source ? parents_ : back_parents_;
      auto& theirs = from_source ? back_parents_ : parents_;
      const Direction direction = from_source ? options_.direction : reversed(options_.direction);
      const uint32_t depth = (from_source ? forward_depth : backward_depth) + 1;
      std::optional<NodeId> meeting;
      uint32_t best = 0;
      next.clear();
      for (NodeId node : frontier) {
        scratch_.clear();
        read_neighbors(node, direction, scratch_);
        for (const Neighbor& step : scratch_) {
          if (mine.contains(step.node.value)) continue;
          mine.emplace(step.node.value, Parent{node, step.edge, depth});
          next.push_back(step.node);
          auto met = theirs.find(step.node.value);
          // Several nodes of one level may meet the other search at different depths; the smallest
          // total is kept.
          if (met != theirs.end() && (!meeting || depth + met->second.depth < best)) {
            meeting = step.node;
            best = depth + met->second.depth;
          }
        }
      }
      (from_source ? forward_depth : backward_depth) = depth;
      frontier.swap(next);
      if (meeting) {
        if (best > options_.max_hops) return false;
        // For a chain A→B→C→D searched from A to D with max_hops 3, every tie sends the level
        // forward: D is met at depth 3 with back depth 0, path_to gives the three edges and the
        // loop below adds none.
        path_to(*meeting, path_);
        // The back half runs from the meeting node to the target, each back parent being one step
        // nearer the target.
        for (NodeId node = *meeting; node != target;) {
          const Parent& parent = back_parents_.at(node.value);
          path_.push_back(parent.edge);
          node = parent.node;
        }
        return true;
      }
    }
    return false;
  }

  bool walk_paths() {
    while (!frames_.empty()) {
      if (output_rows_ >= kChunkCapacity) return false;
      Frame& frame = frames_.back();
      // A frame is dropped when its neighbours are used up or the path is at max_hops; dropping it
      // removes the edge that led to it, and the source's frame has none.
      if (frame.next >= frame.neighbors.size() || path_.size() >= options_.max_hops) {
        frames_.pop_back();
        if (!path_.empty()) {
          on_path_.erase(path_.back().value);
          path_.pop_back();
        }
        continue;
      }
      const Neighbor step = frame.neighbors[frame.next++];
      // Edges, not nodes, must be unique on a path, so a node may be revisited: with e1 A→B, e2
      // B→A and 1..3 hops, rows end at B (e1) and at A (e1, e2), and e1 is then skipped from A.
      if (on_path_.contains(step.edge.value)) continue;
      path_.push_back(step.edge);
      on_path_.insert(step.edge.value);
      // Each prefix of the walk that is long enough and ends at a wanted node is a result, so the
      // row is emitted before the walk goes deeper.
      if (path_.size() >= options_.min_hops && wanted(step.node)) emit(step.node, path_);
      // Descend; a frame at the bound has nothing to try.
      frames_.push_back(Frame{step.node, {}, 0});
      if (path_.size() < options_.max_hops) read_neighbors(step.node, frames_.back().neighbors);
    }
    return true;
  }

  // How a breadth-first search reached a node: the node it came from, the edge taken and the
  // number of edges from the search's start.
  struct Parent {
    NodeId node;
    EdgeId edge;
    uint32_t depth;
  };

  // The edges from the source to `node`, by the parents found breadth first.
  void path_to(NodeId node, std::vector<EdgeId>& out) {
    out.clear();
    // Relies on every node in parents_ chaining back to the source, which start_row and
    // shortest_between both seed at depth 0.
    while (node != *source_) {
      const Parent& parent = parents_.at(node.value);
      out.push_back(parent.edge);
      node = parent.node;
    }
    std::reverse(out.begin(), out.end());
  }

  bool walk_breadth_first() {
    const bool shortest = options_.mode == VarExpandMode::Shortest;
    while (true) {
      // The neighbours of the node being expanded, one at a time, so that
      // the output never holds more than a chunk.
      while (scratch_position_ < scratch_.size()) {
        if (output_rows_ >= kChunkCapacity) return false;
        const Neighbor step = scratch_[scratch_position_++];
        if (step.node == *source_) {
          // Back at the source: a cycle, which uses no edge twice when it is
          // a shortest one.
          if (!shortest && !source_reached_again_ && options_.min_hops <= expanded_depth_ + 1 && wanted(step.node)) {
            // At most one such row per input row, with an empty edge list, and only when the
            // cycle's length reaches min_hops.
            source_reached_again_ = true;
            emit(step.node, {});
          }
          continue;
        }
        // Each node is taken once, at the depth where it was first found, which breadth-first
        // order makes its fewest-edge distance.
        if (parents_.contains(step.node.value)) continue;
        parents_.emplace(step.node.value, Parent{expanded_, step.edge, expanded_depth_ + 1});
        queue_.push_back(step.node);
        // Nodes nearer than min_hops are still queued, so the search can go past them.
        if (expanded_depth_ + 1 < options_.min_hops || !wanted(step.node)) continue;
        if (shortest) {
          path_to(step.node, path_);
          emit(step.node, path_);
        } else {
          emit(step.node, {});
        }
        // The one target is found.
        if (target_) return true;
      }
      if (queue_position_ >= queue_.size()) return true;
      expanded_ = queue_[queue_position_++];
      expanded_depth_ = parents_.at(expanded_.value).depth;
      scratch_.clear();
      scratch_position_ = 0;
      // A node at max_hops is recorded, but its neighbours are not read, so no walk goes beyond
      // the bound.
      if (expanded_depth_ < options_.max_hops) read_neighbors(expanded_, scratch_);
    }
  }

  // All bits set; it marks the edge of a search's start, which has no incoming edge.
  static constexpr uint64_t kInvalidId = ~uint64_t{0};

  OperatorPtr child_;
  ExecutionContext context_;
  VarExpandOptions options_;
  std::vector<EdgeTypeId> type_ids_;
  std::optional<DataChunk> input_;
  size_t input_position_ = 0;
  bool row_started_ = false;
  std::optional<DataChunk> output_;
  size_t output_rows_ = 0;
  bool exhausted_ = false;

  // The walk from the current row's source.
  std::optional<NodeId> source_;
  std::optional<NodeId> target_;
  bool pending_zero_ = false;
  // Depth first: the frames of the nodes on the path, and its edges.
  std::vector<Frame> frames_;
  std::vector<EdgeId> path_;
  // Values of the edges in path_, so a reused edge is found without scanning the path.
  std::unordered_set<uint64_t> on_path_;
  // Breadth first: the nodes in the order found, and how each was reached.
  std::vector<NodeId> queue_;
  size_t queue_position_ = 0;
  std::unordered_map<uint64_t, Parent> parents_;
  // Searching from the target too: how each node was reached from it.
  std::unordered_map<uint64_t, Parent> back_parents_;
  // The neighbours being read: those of expanded_ in walk_breadth_first, or one frontier node's at
  // a time in shortest_between; scratch_position_ is the next one to handle.
  std::vector<Neighbor> scratch_;
  size_t scratch_position_ = 0;
  NodeId expanded_{0};
  uint32_t expanded_depth_ = 0;
  bool source_reached_again_ = false;
};

}  // namespace

OperatorPtr make_var_expand(OperatorPtr child, ExecutionContext context, VarExpandOptions options) {
  return std::make_unique<VarExpandOperator>(std::move(child), std::move(context), std::move(options));
}

}  // namespace velmora
