// The xhttp test server's reordering of packet-up uploads: packets that
// arrive in any order reach the upstream in the order of their numbers,
// each once; numbers seen before or beyond the window are refused.

'use strict';

const assert = require('node:assert');
const path = require('node:path');
const test = require('node:test');
const { PacketQueue } = require(path.join(process.env.PELLORA_XHTTP_SERVER_DIR, 'packet_queue.js'));

test('packets reach the upstream in the order of their numbers', () => {
  const cases = [
    { name: 'in order', arrivals: [0, 1, 2], released: [['0'], ['1'], ['2']] },
    { name: 'reversed', arrivals: [2, 1, 0], released: [[], [], ['0', '1', '2']] },
    { name: 'gap filled last', arrivals: [0, 2, 3, 1], released: [['0'], [], [], ['1', '2', '3']] },
    { name: 'a number twice', arrivals: [1, 1, 0], released: [[], null, ['0', '1']] },
    { name: 'a number already passed on', arrivals: [0, 0], released: [['0'], null] },
    { name: 'beyond the window of 4', arrivals: [4, 3], released: [null, []] },
    { name: 'not a number', arrivals: [NaN, -1, 0], released: [null, null, ['0']] },
  ];
  for (const c of cases) {
    const queue = new PacketQueue(4);
    const released = c.arrivals.map((seq) => {
      const ready = queue.put(seq, String(seq));
      return ready === null ? null : ready.map(String);
    });
    assert.deepStrictEqual(released, c.released, c.name);
  }
});
