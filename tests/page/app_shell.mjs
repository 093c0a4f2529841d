// The program around the page: its command line, its refusal to start
// without a display, and an installed copy (cmake --install) that finds its
// page under share/spotgrammer, with a valid desktop entry and icon.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Driver } from './webdriver.mjs';
import { step, summary } from './harness.mjs';

const BIN = process.env.SPOTGRAMMER_BIN;
const BUILD = process.env.SPOTGRAM_BUILD_DIR;
assert.ok(BIN && BUILD);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'spotgram-shell-'));

const run = (bin, args, env = {}, input = '') => spawnSync(bin, args, {
  encoding: 'utf8', input, timeout: 60000, env: { ...process.env, ...env },
});

let ok = false;
try {
  await step('--help shows the description and the photo argument', async () => {
    const r = run(BIN, ['--help']);
    assert.equal(r.status, 0);
    assert.match(r.stdout, /Interactive Spotgrammer/);
    assert.match(r.stdout, /Image to open on launch/);
    assert.match(r.stdout, /--debug/);
    assert.doesNotMatch(r.stdout, /--automation/, 'the automation switch is not offered to users');
  });

  await step('an unknown option is a usage error with status 2', async () => {
    const r = run(BIN, ['--no-such-option']);
    assert.equal(r.status, 2);
    assert.match(r.stderr, /spotgrammer: error: /);
  });

  await step('without a display it says so plainly and exits with status 1', async () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const r = spawnSync(BIN, [], { encoding: 'utf8', env, timeout: 30000 });
    assert.equal(r.status, 1, r.stderr);
    assert.match(r.stderr, /cannot open a display/);
    assert.match(r.stderr, /apt-get install libgtk-3-0 libwebkit2gtk-4.1-0/);
    // An unreachable display is reported the same way.
    const r2 = spawnSync(BIN, ['--debug'], { encoding: 'utf8', env: { ...env, DISPLAY: ':987' }, timeout: 30000 });
    assert.equal(r2.status, 1, r2.stderr);
    assert.match(r2.stderr, /cannot open a display \(:987\)/);
  });

  const prefix = path.join(work, 'prefix');
  await step('cmake --install lays out binaries, page, desktop entry and icon', async () => {
    const r = run('cmake', ['--install', BUILD, '--prefix', prefix]);
    assert.equal(r.status, 0, r.stderr + r.stdout);
    for (const f of ['bin/spotgrammer', 'share/spotgrammer/app.html', 'share/spotgrammer/js/bridge.js',
      'share/spotgrammer/css/app.css', 'share/applications/spotgrammer.desktop',
      'share/icons/hicolor/scalable/apps/spotgrammer.svg']) {
      assert.ok(fs.existsSync(path.join(prefix, f)), `${f} installed`);
    }
    const v = run('desktop-file-validate', [path.join(prefix, 'share/applications/spotgrammer.desktop')]);
    assert.equal(v.status, 0, v.stdout + v.stderr);
    const entry = fs.readFileSync(path.join(prefix, 'share/applications/spotgrammer.desktop'), 'utf8');
    assert.match(entry, /^Exec=spotgrammer %f$/m);
    assert.match(entry, /^Icon=spotgrammer$/m);
    const svg = fs.readFileSync(path.join(prefix, 'share/icons/hicolor/scalable/apps/spotgrammer.svg'), 'utf8');
    assert.match(svg, /^<svg [^>]*viewBox="0 0 128 128"/);
  });

  await step('the installed program shows its installed page', async () => {
    const driver = await Driver.start();
    try {
      await driver.newSession(path.join(prefix, 'bin/spotgrammer'), ['--automation']);
      await driver.waitFor('return window.spotgramPage && window.spotgramPage.ready', { timeout: 60000, what: 'page ready' });
      const href = await driver.exec('return location.href');
      assert.equal(href, `file://${path.join(fs.realpathSync(prefix), 'share/spotgrammer/app.html')}`);
      // The bridge answers there too.
      const options = await driver.execAsync('return await window.spotgramPage.call("get_landmark_options");');
      assert.equal(options.length, 19);
    } finally {
      await driver.quit();
    }
  });
  ok = true;
} finally {
  fs.rmSync(work, { recursive: true, force: true });
  if (!summary() || !ok) process.exitCode = 1;
}
