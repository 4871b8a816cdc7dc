// "Image.CompoundTransformer": the steps of an algorithm array ("Image.AlgorithmArray")
// applied one after the other as one transformer, each step's transformer
// made by its registered name. A compound step may hold further arrays.
#pragma once

namespace Image {

// The most compound transformers one operation may pass through, nested in
// one another; deeper nesting (an array that holds itself, directly or
// through a nested step) is the internal error naming the limit.
constexpr int MaxCompoundTransformerNesting = 64;

} // namespace Image
