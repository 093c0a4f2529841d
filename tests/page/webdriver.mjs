// A small W3C WebDriver client over fetch, enough to drive the application
// window through WebKitWebDriver.
import { spawn } from 'node:child_process';
import net from 'node:net';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Driver {
  static async start({ driverBinary = 'WebKitWebDriver', log = false, cwd } = {}) {
    const port = await freePort();
    // The driver starts the application, which inherits this working folder.
    const proc = spawn(driverBinary, [`--port=${port}`], { cwd, stdio: ['ignore', log ? 'inherit' : 'ignore', 'inherit'] });
    const d = new Driver(`http://127.0.0.1:${port}`, proc);
    const deadline = Date.now() + 15000;
    for (;;) {
      try {
        const r = await fetch(`${d.base}/status`);
        if (r.ok) break;
      } catch { /* not listening yet */ }
      if (Date.now() > deadline) throw new Error('WebKitWebDriver did not start');
      await sleep(100);
    }
    return d;
  }

  constructor(base, proc) {
    this.base = base;
    this.proc = proc;
    this.session = null;
  }

  async raw(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await r.text();
    let data;
    try { data = JSON.parse(text); } catch { data = { value: text }; }
    if (!r.ok) {
      const v = data.value || {};
      const err = new Error(`${method} ${path}: ${v.error || r.status}: ${v.message || text}`);
      err.webdriver = v.error;
      throw err;
    }
    return data.value;
  }

  cmd(method, path, body) {
    return this.raw(method, `/session/${this.session}${path}`, body);
  }

  async newSession(binary, args) {
    const value = await this.raw('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    this.session = value.sessionId;
    await this.cmd('POST', '/timeouts', { script: 300000, pageLoad: 60000, implicit: 0 });
    return value;
  }

  async quit() {
    if (this.session) {
      try { await this.cmd('DELETE', ''); } catch { /* window may be gone */ }
      this.session = null;
    }
    if (this.proc) {
      this.proc.kill('SIGTERM');
      this.proc = null;
    }
  }

  // Runs a function body in the page; arguments arrive as `arguments`.
  exec(script, ...args) { return this.cmd('POST', '/execute/sync', { script, args }); }

  // Async script: the body gets `done` as the last argument.
  execAsync(script, ...args) {
    const body = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(async () => { ${script} }).then((v) => done({ ok: v }), (e) => done({ err: String(e && e.message || e) }));`;
    return this.cmd('POST', '/execute/async', { script: body, args }).then((r) => {
      if (r && 'err' in r) throw new Error(`page script failed: ${r.err}`);
      return r ? r.ok : r;
    });
  }

  async waitFor(script, { timeout = 30000, interval = 150, what = script } = {}, ...args) {
    const deadline = Date.now() + timeout;
    let last;
    for (;;) {
      last = await this.exec(script, ...args);
      if (last) return last;
      if (Date.now() > deadline) throw new Error(`timed out waiting for: ${what}`);
      await sleep(interval);
    }
  }

  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return v[ELEMENT];
  }

  // Lists are re-rendered as the page learns things: find again when stale.
  // The element is scrolled into the middle of its scrolling panel first, as
  // a user scrolls to it: the driver does not scroll nested panels itself.
  async click(css) {
    for (let i = 0; ; i++) {
      try {
        const id = await this.find(css);
        await this.exec('const el = document.querySelector(arguments[0]); if (el) el.scrollIntoView({ block: "center", inline: "nearest" });', css);
        await this.cmd('POST', `/element/${id}/click`, {});
        return;
      } catch (e) {
        if (e.webdriver !== 'stale element reference' || i >= 4) throw e;
        await sleep(100);
      }
    }
  }

  async sendKeys(css, text) {
    const id = await this.find(css);
    await this.cmd('POST', `/element/${id}/value`, { text });
  }

  // Pointer actions in viewport coordinates. steps: [{type:'move',x,y}|{type:'down'}|{type:'up'}|{type:'pause',ms}]
  async pointer(steps, button = 0) {
    const actions = steps.map((s) => {
      if (s.type === 'move') return { type: 'pointerMove', x: Math.round(s.x), y: Math.round(s.y), duration: s.duration ?? 0, origin: 'viewport' };
      if (s.type === 'down') return { type: 'pointerDown', button: s.button ?? button };
      if (s.type === 'up') return { type: 'pointerUp', button: s.button ?? button };
      return { type: 'pause', duration: s.ms ?? 50 };
    });
    await this.cmd('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
    await this.cmd('DELETE', '/actions');
  }

  async clickAt(x, y) {
    await this.pointer([{ type: 'move', x, y }, { type: 'down' }, { type: 'pause', ms: 30 }, { type: 'up' }]);
  }

  async drag(x0, y0, x1, y1, steps = 8) {
    const seq = [{ type: 'move', x: x0, y: y0 }, { type: 'down' }];
    for (let i = 1; i <= steps; i++) seq.push({ type: 'move', x: x0 + ((x1 - x0) * i) / steps, y: y0 + ((y1 - y0) * i) / steps, duration: 20 });
    seq.push({ type: 'up' });
    await this.pointer(seq);
  }

  keyActions(actions) { return this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kbd', actions }] }); }

  // Keys one after another.
  async keys(values) {
    await this.keyActions(values.flatMap((k) => [{ type: 'keyDown', value: k }, { type: 'keyUp', value: k }]));
  }

  // Keys held together, such as chord(Keys.CTRL, 'z'): pressed in order, released in reverse.
  async chord(...values) {
    const up = [...values].reverse().map((k) => ({ type: 'keyUp', value: k }));
    await this.keyActions([...values.map((k) => ({ type: 'keyDown', value: k })), ...up]);
  }

  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }

  setWindowRect(width, height) { return this.cmd('POST', '/window/rect', { width, height }); }
  getWindowRect() { return this.cmd('GET', '/window/rect'); }
}

export const Keys = {
  DELETE: '\uE017', ESCAPE: '\uE00C', SPACE: ' ', ENTER: '\uE007', TAB: '\uE004', CTRL: '\uE009', SHIFT: '\uE008',
};
