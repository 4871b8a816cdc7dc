// The pool size of the work that the texture smoother and inpainting share
// between pool threads and the calling thread.
#pragma once

namespace Image {

// Pool threads for pieces of work asked to run on requested threads: one
// less than the smallest of the request, the pieces and the processor's
// hardware threads, since the calling thread works too; 0 for a request
// below 2.
int PoolThreadCount( int requested, int pieces );

} // namespace Image
