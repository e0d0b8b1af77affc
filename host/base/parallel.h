// Runs a loop over [0, count) on several threads in chunks handed out in
// order; an exception thrown by any chunk is rethrown to the caller.
#ifndef WFHOST_PARALLEL_H
#define WFHOST_PARALLEL_H

#include <functional>

namespace wfhost {

// The cores this process may run on: its affinity mask (so that under
// `taskset -c 0,1` it is 2), or every hardware thread where that is unknown.
unsigned AvailableCores();

// 0 means one thread per available core.
unsigned ResolveThreadCount(unsigned requested);

void ParallelFor(int count, int chunk, unsigned threads,
                 const std::function<void(int begin, int end)> &body);

} // namespace wfhost

#endif
