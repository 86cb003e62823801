// The message nodes that the queues recycle.
#pragma once

// Frees the recycled nodes; the runtime driver's unload does this, when no queue is in use.
void QueueReleaseFreeNodes();
