// The main dispatch queue: closures run in order on the main run loop, on a
// later pass than the one that queued them.
#pragma once
#include <functional>

struct dispatch_queue_s;
using dispatch_queue_t = dispatch_queue_s*;
using dispatch_block_t = std::function<void()>;

dispatch_queue_t dispatch_get_main_queue();
// Safe from any thread.
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
