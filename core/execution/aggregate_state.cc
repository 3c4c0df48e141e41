/*
 * Keeps the running state of one aggregate. The constructor turns the aggregate kind and the
 * distinct flag into a Form, update folds in one value at a time according to that form, and
 * finalize turns the accumulated fields into the result Value. Distinct forms first pass each
 * value through the seen_ set, so repeats are dropped before the form's own logic runs. Sums can
 * switch form partway through when the first float arrives.
 */
#include "core/execution/aggregate_state.h"

namespace velmora {
namespace {

using Form = AggregateState::Form;

// CountAll and Count share a form, because counting rows goes through update_row instead. Min,
// Max, First and Last ignore the distinct flag, since repeats cannot change their result.
Form form_of(AggregateKind kind, bool distinct) {
  switch (kind) {
    case AggregateKind::CountAll:
    case AggregateKind::Count:
      return distinct ? Form::CountDistinct : Form::Count;
    case AggregateKind::Sum:
      return distinct ? Form::SumIntDistinct : Form::SumInt;
    case AggregateKind::Avg:
      return distinct ? Form::AvgDistinct : Form::Avg;
    case AggregateKind::Min:
      return Form::Min;
    case AggregateKind::Max:
      return Form::Max;
    case AggregateKind::First:
      return Form::First;
    case AggregateKind::Last:
      return Form::Last;
    case AggregateKind::Collect:
      return distinct ? Form::CollectDistinct : Form::Collect;
  }
  // Reached only for a kind outside the listed enumerators.
  return Form::Count;
}

bool is_distinct(Form form) {
  return form == Form::CountDistinct || form == Form::SumIntDistinct || form == Form::SumFloatDistinct ||
         form == Form::AvgDistinct || form == Form::CollectDistinct;
}

}  // namespace

AggregateState::AggregateState(AggregateKind kind, bool distinct) : form_(form_of(kind, distinct)) {
  if (is_distinct(form_)) seen_ = std::make_unique<std::unordered_set<Value, ValueIdentityHash, ValueIdentityEqual>>();
}

// Plain forms have no set and accept every value. Distinct forms accept a value only when
// inserting it adds a new element under the identity hash and equality.
bool AggregateState::first_time(const Value& value) { return seen_ == nullptr || seen_->insert(value).second; }

void AggregateState::update(const Value& value) {
  if (!first_time(value)) return;
  switch (form_) {
    case Form::Count:
    case Form::CountDistinct:
      ++count_;
      return;
    case Form::SumInt:
    case Form::SumIntDistinct:
      if (value.is(ValueTag::Int64)) {
        // On overflow the builtin still stores the wrapped sum; the flag records that the sum is
        // meaningless.
        if (__builtin_add_overflow(integer_sum_, value.as_int64(), &integer_sum_)) overflowed_ = true;
      } else if (value.is(ValueTag::Float64)) {
        // The first float moves the sum into float form and carries over the integer total. With 2
        // then 0.5, float_sum_ becomes 2.5 and the form becomes SumFloat, and later integers add
        // to float_sum_. Values that are neither integers nor floats are ignored.
        float_sum_ = static_cast<double>(integer_sum_) + value.as_float64();
        form_ = form_ == Form::SumInt ? Form::SumFloat : Form::SumFloatDistinct;
      }
      return;
    case Form::SumFloat:
    case Form::SumFloatDistinct:
      if (value.is(ValueTag::Int64)) float_sum_ += static_cast<double>(value.as_int64());
      if (value.is(ValueTag::Float64)) float_sum_ += value.as_float64();
      return;
    case Form::Avg:
    case Form::AvgDistinct:
      if (value.is(ValueTag::Int64) || value.is(ValueTag::Float64)) {
        // For example, the values 1, 2.0 and "x" give float_sum_ 3.0 and count_ 2, so finalize
        // returns 1.5.
        float_sum_ += value.is(ValueTag::Int64) ? static_cast<double>(value.as_int64()) : value.as_float64();
        ++count_;
      }
      return;
    case Form::Min:
    case Form::Max: {
      if (!held_) {
        held_ = value;
        return;
      }
      // When extreme_order gives no ordering, the held value stays. On ties the earlier value also
      // stays, because only a strictly smaller or larger value replaces it.
      auto ordering = extreme_order(value, *held_);
      if (ordering && (form_ == Form::Min ? *ordering < 0 : *ordering > 0)) held_ = value;
      return;
    }
    case Form::First:
      if (!held_) held_ = value;
      return;
    case Form::Last:
      held_ = value;
      return;
    case Form::Collect:
    case Form::CollectDistinct:
      collected_.push_back(value);
      return;
  }
}

Value AggregateState::finalize() const {
  switch (form_) {
    case Form::Count:
    case Form::CountDistinct:
      return Value::int64(count_);
    case Form::SumInt:
    case Form::SumIntDistinct:
      return Value::int64(integer_sum_);
    case Form::SumFloat:
    case Form::SumFloatDistinct:
      return Value::float64(float_sum_);
    case Form::Avg:
    case Form::AvgDistinct:
      return count_ == 0 ? Value::null() : Value::float64(float_sum_ / static_cast<double>(count_));
    case Form::Min:
    case Form::Max:
    case Form::First:
    case Form::Last:
      return held_ ? *held_ : Value::null();
    case Form::Collect:
    case Form::CollectDistinct:
      // collected_ is copied into the list, so the state can keep accumulating after finalize.
      return Value::list(collected_);
  }
  return Value::null();
}

}  // namespace velmora
