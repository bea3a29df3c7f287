// Test server for the proxy core's xhttp transport, written from the public
// description of the protocol (server side only): terminates the sessions
// of one mode and pipes each session's bytes to a TCP port on loopback.
// Prints "listening <port>", then "<mode> over HTTP/<version>" for every
// session it serves.
//
//   node server.js --upstream <port> --mode packet-up|stream-up|stream-one
//                  [--path /<prefix>/] [--http 1.1|2] [--cert <pem> --key <pem> | --h2c]
//
// Requests (the path prefix, then):
//   GET  <session>        the session's download: a response that streams
//                         what the upstream sends
//   POST <session>/<seq>  packet-up: one upload packet; packets are handed
//                         to the upstream in the order of their numbers
//   POST <session>        stream-up: the whole upload as one streaming body
//   POST (nothing)        stream-one: upload and download in one request
// Every request carries "x_padding" of 100 to 1000 characters in the query
// of its Referer header.
// A request of another mode or HTTP version (--http), or a malformed one,
// is answered 404, 505 or 400. With --cert and --key the server speaks TLS
// and offers HTTP/2 and HTTP/1.1 by ALPN; with --h2c, HTTP/2 without TLS
// (behind a TLS layer of its own, such as the REALITY test server);
// otherwise HTTP/1.1.

'use strict';

const fs = require('fs');
const http = require('http');
const http2 = require('http2');
const net = require('net');
const { PacketQueue } = require('./packet_queue');

const kMaxPacket = 1000000;
const kPacketWindow = 30;
const kSessionWait = 30000;  // for the download of a session that has only uploads

function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const options = {
  upstream: Number(option('upstream', '0')),
  mode: option('mode', ''),
  path: option('path', '/'),
  http: option('http', ''),
  cert: option('cert', ''),
  key: option('key', ''),
  h2c: process.argv.includes('--h2c'),
};

// Sessions of packet-up and stream-up, by id: the upstream connection and
// the uploads waiting for their turn.
const sessions = new Map();

function openSession(id) {
  let session = sessions.get(id);
  if (session) return session;
  const upstream = net.connect(options.upstream, '127.0.0.1');
  session = { upstream, packets: new PacketQueue(kPacketWindow), downloading: false };
  upstream.on('error', () => upstream.destroy());
  upstream.on('close', () => sessions.delete(id));
  setTimeout(() => {
    if (!session.downloading) upstream.destroy();
  }, kSessionWait).unref();
  sessions.set(id, session);
  return session;
}

function refuse(res, status) {
  res.writeHead(status, { 'content-length': '0' });
  res.end();
}

function startDownload(res) {
  res.writeHead(200, {
    'cache-control': 'no-store',
    'content-type': 'text/event-stream',
    'x-accel-buffering': 'no',
    'x-padding': 'X'.repeat(100 + Math.floor(Math.random() * 900)),
  });
  if (res.flushHeaders) res.flushHeaders();
}

// Streams what `upstream` sends into the response, at the pace the client
// reads it.
function download(upstream, req, res) {
  startDownload(res);
  upstream.on('data', (data) => {
    if (!res.write(data)) upstream.pause();
  });
  res.on('drain', () => upstream.resume());
  upstream.on('end', () => res.end());
  upstream.on('close', () => res.end());
  res.on('close', () => upstream.destroy());
}

function readBody(req, limit, done) {
  const parts = [];
  let size = 0;
  req.on('data', (data) => {
    size += data.length;
    if (size > limit) {
      req.destroy();
      return;
    }
    parts.push(data);
  });
  req.on('end', () => done(Buffer.concat(parts)));
}

function servePacket(session, seq, req, res) {
  readBody(req, kMaxPacket, (body) => {
    const ready = session.packets.put(seq, body);
    if (ready === null) {
      refuse(res, 400);
      session.upstream.destroy();
      return;
    }
    for (const packet of ready) session.upstream.write(packet);
    refuse(res, 200);
  });
}

// The request's mode, from its method and the parts of its path after the
// prefix; null when it has none.
function requestMode(method, parts) {
  if (method === 'POST' && parts.length === 0) return 'stream-one';
  if (method === 'POST' && parts.length === 1) return 'stream-up';
  if (method === 'POST' && parts.length === 2 && /^[0-9]{1,15}$/.test(parts[1])) return 'packet-up';
  if (method === 'GET' && parts.length === 1) return options.mode === 'stream-one' ? null : options.mode;
  return null;
}

function handle(req, res) {
  const url = new URL(req.url, 'http://server');
  const version = req.httpVersionMajor === 2 ? '2' : '1.1';
  const referer = URL.canParse(req.headers.referer || '') ? new URL(req.headers.referer) : null;
  const padding = referer ? (referer.searchParams.get('x_padding') || '').length : 0;
  if (options.http && version !== options.http) return refuse(res, 505);
  if (padding < 100 || padding > 1000 || !url.pathname.startsWith(options.path)) return refuse(res, 400);
  const rest = url.pathname.slice(options.path.length);
  const parts = rest === '' ? [] : rest.split('/');
  const mode = requestMode(req.method, parts);
  if (mode !== options.mode) return refuse(res, 404);
  if (mode === 'stream-one') {
    const upstream = net.connect(options.upstream, '127.0.0.1');
    upstream.on('error', () => upstream.destroy());
    console.log(`${mode} over HTTP/${version}`);
    req.pipe(upstream);
    download(upstream, req, res);
    return;
  }
  const session = openSession(parts[0]);
  if (req.method === 'GET') {
    if (session.downloading) return refuse(res, 400);
    session.downloading = true;
    console.log(`${mode} over HTTP/${version}`);
    download(session.upstream, req, res);
  } else if (mode === 'packet-up') {
    servePacket(session, Number(parts[1]), req, res);
  } else {
    req.pipe(session.upstream);
    req.on('end', () => refuse(res, 200));
  }
}

function main() {
  if (!options.upstream || !['packet-up', 'stream-up', 'stream-one'].includes(options.mode)) {
    console.error('usage: node server.js --upstream <port> --mode <mode> [--path <p>] [--http 1.1|2]' +
                  ' [--cert <pem> --key <pem> | --h2c]');
    process.exit(2);
  }
  if (!options.path.endsWith('/')) options.path += '/';
  let server;
  if (options.cert) {
    server = http2.createSecureServer(
        { cert: fs.readFileSync(options.cert), key: fs.readFileSync(options.key), allowHTTP1: true }, handle);
  } else {
    server = options.h2c ? http2.createServer(handle) : http.createServer(handle);
  }
  server.listen(0, '127.0.0.1', () => console.log(`listening ${server.address().port}`));
}

main();
