#pragma once
// The broadcast queue is shared with the broadcast sender: it lives in
// common/. The service's names for it.

#include "common/broadcast_queue.h"

namespace service {

using common::BroadcastQueue;
using common::BroadcastRequestRecord;
using common::MakeBroadcastRecord;
namespace broadcast_files = common::broadcast_files;

}  // namespace service
