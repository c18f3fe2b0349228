// The real service with its web face against the simulated device, for the browser test and
// the page's benchmark: kestrion-sim on a pseudo-terminal in a port directory of its own,
// kestrion-server --service on free loopback ports, a TCP reader of the designed protocol,
// and Debian's chromium as playwright-core drives it. Everything started here is ended by
// its pid in close().
"use strict";

const childProcess = require("child_process");
const fs = require("fs");
const net = require("net");
const os = require("os");
const path = require("path");

const READ_PASSWORD = "Lesen-1";
const READ_WRITE_PASSWORD = "Tor-7";

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function waitFor(condition, what, ms = 10000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await condition()) return;
    await sleep(25);
  }
  throw new Error("timed out waiting for " + what);
}

// A port of 20000-32767 that is free right now (never the program's 24505).
async function freePort() {
  for (let i = 0; i < 500; ++i) {
    const port = 20000 + Math.floor(Math.random() * 12768);
    if (port === 24505) continue;
    const free = await new Promise((resolve) => {
      const probe = net.createServer();
      probe.once("error", () => resolve(false));
      probe.listen(port, "127.0.0.1", () => probe.close(() => resolve(true)));
    });
    if (free) return port;
  }
  throw new Error("no free port");
}

// A reader of the TCP protocol: its password and the zero byte, then the rights byte and a
// four-byte record after every change.
class TcpReader {
  constructor(port, password) {
    this.records = [];
    this.rights = null;
    this.buffer = Buffer.alloc(0);
    this.waiters = [];
    this.socket = net.connect(port, "127.0.0.1");
    this.socket.setNoDelay(true);
    this.socket.on("data", (data) => this.receive(data));
    this.socket.on("error", () => {});
    this.socket.write(Buffer.concat([Buffer.from(password, "latin1"), Buffer.from([0])]));
  }
  receive(data) {
    this.buffer = Buffer.concat([this.buffer, data]);
    if (this.rights === null && this.buffer.length >= 1) {
      this.rights = this.buffer[0];
      this.buffer = this.buffer.subarray(1);
    }
    while (this.buffer.length >= 4) {
      const record = { at: performance.now(), inputs: this.buffer[0], outputs: this.buffer[1],
        a: this.buffer[2], b: this.buffer[3] };
      this.records.push(record);
      this.buffer = this.buffer.subarray(4);
    }
  }
  // The first record from index on that matches.
  async record(matches, from = 0, ms = 5000) {
    let found = null;
    await waitFor(() => {
      found = this.records.slice(from).find(matches) || null;
      return found !== null;
    }, "a TCP record", ms);
    return found;
  }
  close() {
    this.socket.destroy();
  }
}

class Service {
  static async start() {
    const service = new Service();
    await service.begin();
    return service;
  }

  async begin() {
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), "kestrion-web-"));
    this.portsDir = path.join(this.folder, "ports");
    fs.mkdirSync(this.portsDir);
    const read = path.join(this.folder, "read");
    const write = path.join(this.folder, "write");
    fs.writeFileSync(read, READ_PASSWORD + "\n", { mode: 0o600 });
    fs.writeFileSync(write, READ_WRITE_PASSWORD + "\n", { mode: 0o600 });
    this.com = 100 + Math.floor(Math.random() * 150);
    this.sim = childProcess.spawn(process.env.KESTRION_SIM,
      ["--com", String(this.com), "--ports-dir", this.portsDir, "--quiet"],
      { stdio: ["pipe", "ignore", "ignore"] });
    await waitFor(() => fs.existsSync(path.join(this.portsDir, "com" + this.com)),
      "the simulator's link");
    this.tcpPort = await freePort();
    this.webPort = await freePort();
    this.log = "";
    this.server = childProcess.spawn(process.env.KESTRION_SERVER,
      ["--service", "--com", String(this.com), "--ports-dir", this.portsDir,
        "--read-password-file", read, "--read-write-password-file", write,
        "--tcp-port", String(this.tcpPort), "--http-port", String(this.webPort)],
      { stdio: ["ignore", "pipe", "pipe"] });
    this.server.stdout.on("data", (data) => { this.log += data; });
    this.server.stderr.on("data", (data) => { this.log += data; });
    this.url = "http://127.0.0.1:" + this.webPort;
    await waitFor(async () => {
      try {
        return (await fetch(this.url + "/healthz")).status === 200;
      } catch {
        return false;
      }
    }, "the web face's health check");
  }

  simCommand(line) {
    this.sim.stdin.write(line + "\n");
  }

  async close() {
    for (const child of [this.server, this.sim]) {
      if (!child || child.exitCode !== null || child.signalCode !== null) continue;
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await Promise.race([ended, sleep(10000)]);
    }
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

// Debian's chromium, found on PATH or named by KESTRION_CHROMIUM; the flags this machine's
// closed network needs. --no-sandbox only as root, where chromium will not start without it.
function chromiumPath() {
  if (process.env.KESTRION_CHROMIUM) return process.env.KESTRION_CHROMIUM;
  for (const folder of (process.env.PATH || "").split(":")) {
    const candidate = path.join(folder, "chromium");
    if (fs.existsSync(candidate)) return candidate;
  }
  return null;
}

async function launchChromium() {
  const { chromium } = require("playwright-core");
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  // launch() gives every run a fresh, empty profile of its own.
  return chromium.launch({ executablePath: chromiumPath(), args, headless: true });
}

module.exports = { READ_PASSWORD, READ_WRITE_PASSWORD, Service, TcpReader, chromiumPath,
  launchChromium, sleep, waitFor };
