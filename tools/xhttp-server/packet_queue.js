// The upload packets of one packet-up session, put back in the order of
// their sequence numbers: a client may send several at once, over
// connections or HTTP/2 streams that deliver them in any order.

'use strict';

class PacketQueue {
  // At most `window` packets are held at once: a packet numbered that far
  // beyond the next one expected is refused.
  constructor(window) {
    this.next = 0;
    this.window = window;
    this.waiting = new Map();
  }

  // Takes packet `seq` and returns the packets that are now in order (none
  // while an earlier one is missing), or null when the packet is refused:
  // a number seen before, or one beyond the window.
  put(seq, data) {
    if (!Number.isSafeInteger(seq) || seq < this.next || seq >= this.next + this.window || this.waiting.has(seq)) {
      return null;
    }
    this.waiting.set(seq, data);
    const ready = [];
    while (this.waiting.has(this.next)) {
      ready.push(this.waiting.get(this.next));
      this.waiting.delete(this.next);
      this.next += 1;
    }
    return ready;
  }
}

module.exports = { PacketQueue };
