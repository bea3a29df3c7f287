// Test relay for the proxy core's gRPC transport: serves the "gun" tunnel
// (a bidirectional-streaming call /<service>/Tun whose messages carry bytes
// in protobuf field 1) with @grpc/grpc-js, and pipes each call to a TCP port
// on loopback. Prints "listening <port>" once it accepts calls.
//
// node relay.js --target <port> [--service <name>] [--cert <pem> --key <pem>]

'use strict';

const grpc = require('@grpc/grpc-js');
const fs = require('fs');
const net = require('net');

function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

function encodeVarint(value) {
  const bytes = [];
  while (value >= 0x80) {
    bytes.push((value & 0x7f) | 0x80);
    value = Math.floor(value / 128);
  }
  bytes.push(value);
  return Buffer.from(bytes);
}

// Hunk { bytes data = 1; }
function encodeHunk(data) {
  return Buffer.concat([Buffer.from([0x0a]), encodeVarint(data.length), data]);
}

function readVarint(buf, pos) {
  let value = 0;
  let scale = 1;
  for (;;) {
    if (pos >= buf.length) throw new Error('truncated varint');
    const byte = buf[pos++];
    value += (byte & 0x7f) * scale;
    if ((byte & 0x80) === 0) return [value, pos];
    scale *= 128;
  }
}

function decodeHunk(buf) {
  const parts = [];
  let pos = 0;
  while (pos < buf.length) {
    let key;
    [key, pos] = readVarint(buf, pos);
    const wire = key & 7;
    if (wire === 2) {
      let length;
      [length, pos] = readVarint(buf, pos);
      if (key >>> 3 === 1) parts.push(buf.subarray(pos, pos + length));
      pos += length;
    } else if (wire === 0) {
      [, pos] = readVarint(buf, pos);
    } else {
      throw new Error('unexpected wire type ' + wire);
    }
  }
  return Buffer.concat(parts);
}

const target = Number(option('target'));
const service = option('service', 'GunService');
const cert = option('cert');
const key = option('key');

const definition = {
  Tun: {
    path: '/' + service + '/Tun',
    requestStream: true,
    responseStream: true,
    requestSerialize: encodeHunk,
    requestDeserialize: decodeHunk,
    responseSerialize: encodeHunk,
    responseDeserialize: decodeHunk,
  },
};

function tun(call) {
  const socket = net.connect(target, '127.0.0.1');
  call.on('data', (data) => socket.write(data));
  call.on('end', () => socket.end());
  call.on('error', () => socket.destroy());
  call.on('cancelled', () => socket.destroy());
  socket.on('data', (data) => {
    if (!call.write(data)) {
      socket.pause();
      call.once('drain', () => socket.resume());
    }
  });
  socket.on('end', () => call.end());
  socket.on('error', () => call.destroy(new Error('target failed')));
}

const credentials = cert
  ? grpc.ServerCredentials.createSsl(null, [{ cert_chain: fs.readFileSync(cert), private_key: fs.readFileSync(key) }])
  : grpc.ServerCredentials.createInsecure();

const server = new grpc.Server();
server.addService(definition, { Tun: tun });
server.bindAsync('127.0.0.1:0', credentials, (err, port) => {
  if (err) {
    console.error('bind failed: ' + err.message);
    process.exit(1);
  }
  console.log('listening ' + port);
});
