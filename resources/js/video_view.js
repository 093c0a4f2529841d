// Video frames: the player for the open video (served by the application's
// local media server), capturing the frame under the play head or a series,
// the frame strip under the photo, stepping through the frames with or
// without carrying the players over, deleting frames, the previous frame's
// ghosts and overlay drawn over the photo, and the animation export.
import { call, isError } from './bridge.js';
import { store, emit, on, absorb } from './store.js';
import { openModal, closeModal, toast, ask, onModalClose } from './modals.js';

const FRAME_RE = /frame_(\d+)\.jpg$/;
const GHOST_R = 9;

// Seconds of a frame file name (frame_0012345.jpg -> 12.345), or null.
export function frameSeconds(path) {
  const m = FRAME_RE.exec(path || '');
  return m ? Number(m[1]) / 1000 : null;
}

export function clock(t) {
  if (!Number.isFinite(t) || t < 0) return '–:–';
  const m = Math.floor(t / 60);
  const s = t - m * 60;
  return `${m}:${s.toFixed(2).padStart(5, '0')}`;
}

const plural = (n, one, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

export class VideoView {
  // els: ids resolved by main.js; openFrame(path, inherit) loads a frame
  // through load_image and shows it, resolving to the payload or null.
  constructor(view, els, openFrame) {
    this.view = view;
    this.els = els;
    this.openFrame = openFrame;
    this.showState = null;     // shows a state payload the application sent (main.js sets it)
    this.info = null;          // video record of the open video
    this.frames = [];          // frame entries [{path, url}]
    this.working = new Set();  // actions running now, so their buttons stay disabled
    this.overlayImg = null;    // decoded previous-frame overlay
    this.overlaySrc = null;

    view.addLayer(this.layer(), { under: true });

    const v = els.video;
    v.crossOrigin = 'anonymous';  // before src: the frame must stay readable from a canvas
    v.preload = 'auto';
    v.addEventListener('loadedmetadata', () => { this.renderPlayer(); this.renderMarks(); });
    v.addEventListener('durationchange', () => this.renderMarks());
    v.addEventListener('timeupdate', () => this.renderTime());
    v.addEventListener('seeked', () => this.renderTime());
    v.addEventListener('error', () => this.renderPlayer());
    v.addEventListener('canplay', () => this.renderPlayer());
    // The page's own controls: the player's built-in ones drew a second
    // progress bar over the seek bar with the captured frames on it.
    v.addEventListener('play', () => this.renderPlayer());
    v.addEventListener('pause', () => this.renderPlayer());
    v.addEventListener('click', () => this.togglePlay());
    els.play.addEventListener('click', () => this.togglePlay());

    els.openVideo.forEach((b) => b.addEventListener('click', () => this.selectVideo()));
    els.capture.addEventListener('click', () => this.captureHere());
    // Dragging the seek bar moves the play head as it goes.
    els.seek.addEventListener('input', () => this.seekTo(Number(els.seek.value)));
    els.follow.addEventListener('click', () => this.follow());
    els.stepBack.addEventListener('click', () => this.nudge(-0.1));
    els.stepFwd.addEventListener('click', () => this.nudge(0.1));
    els.useNow.addEventListener('click', () => { els.autoStart.value = this.now().toFixed(2); });
    els.autoForm.addEventListener('submit', (ev) => { ev.preventDefault(); this.autoCapture(); });
    els.showVideo.addEventListener('click', () => this.showPlayer(els.pane.hidden));
    els.closePane.addEventListener('click', () => this.showPlayer(false));
    els.prev.addEventListener('click', () => this.step(-1));
    els.next.addEventListener('click', () => this.step(1));
    els.deleteFrame.addEventListener('click', () => this.askDelete(this.currentIndex()));
    els.clear.addEventListener('click', () => this.askClear());
    els.exportBtn.addEventListener('click', () => this.openExport());
    els.exportForm.addEventListener('submit', (ev) => { ev.preventDefault(); this.exportAnimation(); });
    els.exportFormat.addEventListener('change', () => this.render());
    els.exportPositions.addEventListener('click', () => this.exportPositions());
    els.processClip.addEventListener('click', () => this.openProcess());
    els.clipForm.addEventListener('submit', (ev) => { ev.preventDefault(); this.processClip(); });
    els.clipCancel.addEventListener('click', () => {
      if (this.working.has('process')) this.cancelClip(); else closeModal('process-clip-modal');
    });
    onModalClose('process-clip-modal', () => this.render());
    this.clipProgress = null;  // the running clip's last progress report
    els.showPrev.addEventListener('change', () => view.redraw());

    on('image', () => { this.onImage(); });
    on('players', () => { this.renderStatusNote(); this.render(); });
    this.render();
  }

  // ------------------------------------------------------------ state
  get open() { return !!this.info; }

  now() { const t = this.els.video.currentTime; return Number.isFinite(t) ? t : 0; }

  playable() {
    const v = this.els.video;
    return this.open && v.readyState >= 2 && v.videoWidth > 0;
  }

  currentIndex() {
    if (!store.image || !store.image.path) return -1;
    return this.frames.findIndex((f) => f.path === store.image.path);
  }

  setBusy(action, on) {
    if (on) this.working.add(action); else this.working.delete(action);
    this.render();
  }

  // Takes the video record (or null) the application reported.
  adopt(info) {
    const before = this.info && this.info.url;
    this.info = info && typeof info === 'object' && !isError(info) ? info : null;
    this.frames = this.info && Array.isArray(this.info.captured) ? this.info.captured : [];
    const v = this.els.video;
    if (!this.info) {
      v.removeAttribute('src');
      v.load();
    } else if (this.info.url !== before) {
      if (this.info.url) { v.src = this.info.url; v.load(); } else { v.removeAttribute('src'); v.load(); }
    }
    this.render();
  }

  setFrames(captured) {
    if (!Array.isArray(captured)) return;
    this.frames = captured;
    if (this.info) this.info.captured = captured;
    this.render();
  }

  // After a start or a reload the application still knows the open video.
  async restore() {
    const r = await call('get_video_info');
    if (r && !isError(r)) {
      this.adopt(r);
      this.showPlayer(!store.image);
    }
    return r;
  }

  // ------------------------------------------------------------ actions
  async selectVideo() {
    this.setBusy('select', true);
    try {
      const r = await call('select_video');
      if (r === null || r === undefined) { emit('status', 'No video chosen.'); return; }
      if (isError(r)) { emit('status', r.error); return; }
      this.adopt(r);
      this.showPlayer(true);
      const n = this.frames.length;
      emit('status', n
        ? `${r.stem}: ${plural(n, 'captured frame')} found from earlier. Capture more or click a frame below.`
        : `${r.stem}: play or seek to a moment, then capture the frame.`);
    } catch { /* shown by the bridge */ } finally {
      this.setBusy('select', false);
    }
  }

  seekTo(t) {
    const v = this.els.video;
    if (!this.playable() || !Number.isFinite(t)) return;
    v.pause();
    const end = Number.isFinite(v.duration) ? v.duration : Infinity;
    v.currentTime = Math.min(end, Math.max(0, t));
  }

  // On a frame that took over the previous frame's players: detection, and
  // every carried dot moves onto the player it pairs with.
  async follow() {
    if (this.working.has('follow')) return null;
    this.setBusy('follow', true);
    try {
      const r = await call('follow_players');
      if (isError(r)) return r;
      absorb(r);
      const left = r.unmatched;
      emit('status', `Followed ${r.followed} of ${plural(r.followed + left, 'carried player')}`
        + `${left ? `; ${left} left to check (dashed)` : ''}${r.added ? `; ${plural(r.added, 'new person', 'new people')} added without a label` : ''}.`);
      return r;
    } catch { return null; /* shown by the bridge */ } finally {
      this.setBusy('follow', false);
    }
  }

  togglePlay() {
    const v = this.els.video;
    if (!this.playable()) return;
    if (v.paused || v.ended) v.play().catch(() => {}); else v.pause();
  }

  nudge(dt) {
    const v = this.els.video;
    if (!this.playable()) return;
    v.pause();
    const end = Number.isFinite(v.duration) ? v.duration : Infinity;
    v.currentTime = Math.min(end, Math.max(0, v.currentTime + dt));
  }

  // The picture under the play head as a JPEG data URL.
  grabFrame() {
    const v = this.els.video;
    if (!this.playable()) throw new Error('The video is not showing a picture here yet: wait until it has loaded, or capture a series instead.');
    const c = document.createElement('canvas');
    c.width = v.videoWidth;
    c.height = v.videoHeight;
    const ctx = c.getContext('2d');
    ctx.drawImage(v, 0, 0, c.width, c.height);
    try {
      return c.toDataURL('image/jpeg', 0.92);
    } catch (e) {
      throw new Error(`The frame cannot be read from the player (${e.message || e}); capture a series instead.`);
    }
  }

  async captureHere() {
    if (!this.open || this.working.has('capture')) return;
    this.els.video.pause();
    this.setBusy('capture', true);
    try {
      let dataUrl;
      try { dataUrl = this.grabFrame(); } catch (e) { this.setResult(e.message, 'err'); toast(e.message, 'error'); return; }
      const r = await call('save_captured_frame', dataUrl, this.now());
      if (isError(r)) { this.setResult(r.error, 'err'); return; }
      this.setFrames(r.captured);
      this.setResult(`Captured the frame at ${clock(r.time_seconds)}.`, 'ok');
      // The saved frame is opened for work at once.
      const state = await this.openFrame(r.path, this.els.inherit.checked);
      if (state) this.showPlayer(false);
    } catch { /* shown by the bridge */ } finally {
      this.setBusy('capture', false);
    }
  }

  async autoCapture() {
    if (!this.open || this.working.has('auto')) return;
    const f = this.els;
    const start = Number(f.autoStart.value);
    const interval = Number(f.autoInterval.value);
    const count = Number(f.autoCount.value);
    if (!(start >= 0) || !(interval > 0) || !Number.isInteger(count) || count < 1) {
      this.setResult('Give a start time of 0 s or later, an interval above 0 s and a whole number of frames.', 'err');
      return;
    }
    this.els.video.pause();
    this.setBusy('auto', true);
    try {
      const r = await call('auto_capture_frames', start, interval, count);
      if (isError(r)) { this.setResult(r.error, 'err'); return; }
      this.setFrames(r.captured);
      const n = r.extracted_count;
      const msg = n === 0
        ? 'No frames captured: the start lies past the end of the video.'
        : `Captured ${plural(n, 'frame')} from ${clock(start)}, ${interval} s apart (video at ${r.fps} fps)${n < count ? ': the video ended before the series did' : ''}. Click a frame below to work on it.`;
      this.setResult(msg, n ? 'ok' : 'err');
      emit('status', msg);
    } catch { /* shown by the bridge */ } finally {
      this.setBusy('auto', false);
    }
  }

  async openAt(index) {
    const f = this.frames[index];
    if (!f || this.working.has('open')) return null;
    this.setBusy('open', true);
    try {
      const state = await this.openFrame(f.path, this.els.inherit.checked);
      if (state) this.showPlayer(false);
      return state;
    } finally {
      this.setBusy('open', false);
    }
  }

  step(delta) {
    const i = this.currentIndex();
    const target = i < 0 ? (delta > 0 ? 0 : this.frames.length - 1) : i + delta;
    if (target < 0 || target >= this.frames.length) return null;
    return this.openAt(target);
  }

  async askDelete(index) {
    const f = this.frames[index];
    if (!f) return;
    const name = f.path.split('/').pop();
    const open = index === this.currentIndex();
    if (await ask('video-confirm-modal', 'Delete this frame?', `${name} and the work on it are deleted.${open ? ' The photo view keeps showing it until you open another frame.' : ''}`,
      'Delete frame')) await this.deleteFrame(f.path);
  }

  async deleteFrame(path) {
    try {
      const r = await call('delete_captured_frame', path);
      if (isError(r)) { emit('status', r.error); return; }
      this.setFrames(r.captured);
      emit('status', `${path.split('/').pop()} deleted.`);
    } catch { /* shown by the bridge */ }
  }

  async askClear() {
    const n = this.frames.length;
    if (!n) return;
    if (await ask('video-confirm-modal', 'Delete all frames?', `All ${plural(n, 'captured frame')} of this video and the work on them are deleted. The video itself stays.`,
      'Delete all frames')) await this.clearFrames();
  }

  async clearFrames() {
    try {
      const r = await call('clear_captured_frames');
      if (isError(r)) { emit('status', r.error); return; }
      this.setFrames(r.captured);
      emit('status', `${plural(r.removed, 'frame')} deleted.`);
    } catch { /* shown by the bridge */ }
  }

  openExport() {
    if (!this.open) return;
    this.els.exportResult.textContent = '';
    this.els.exportResult.className = 'result';
    this.els.exportNote.textContent = `${plural(this.frames.length, 'frame')} in the queue. Every frame you have opened becomes a key picture (at least two are needed); the dots glide between them.`;
    openModal('export-anim-modal');
    this.els.exportFps.focus();
  }

  async exportAnimation() {
    if (this.working.has('export')) return null;
    const fps = Number(this.els.exportFps.value);
    const out = this.els.exportResult;
    if (!Number.isInteger(fps) || fps < 1 || fps > 60) {
      out.textContent = 'Choose a whole number of frames per second from 1 to 60.';
      out.className = 'result err';
      return null;
    }
    this.setBusy('export', true);
    try {
      const r = await call('export_sequence', fps, this.els.exportFormat.value);
      if (isError(r)) { out.textContent = r.error; out.className = 'result err'; return r; }
      closeModal('export-anim-modal');
      emit('path', { label: 'Animation written:', path: r.path });
      const skipped = r.skipped ? `; ${plural(r.skipped, 'frame')} with nobody on the pitch left out` : '';
      toast(`Animation written to ${r.path} (${plural(r.frames, 'picture')}, ${r.duration} s${skipped})`, 'info', 10000);
      return r;
    } catch { return null; /* shown by the bridge */ } finally {
      this.setBusy('export', false);
    }
  }

  // ------------------------------------------------------------ whole clip
  openProcess() {
    if (!this.open) return;
    const e = this.els;
    if (!this.working.has('process')) {
      const t = frameSeconds(store.image && store.image.path);
      e.clipStart.value = String(t !== null && this.currentIndex() >= 0 ? t : 0);
      e.clipInterval.value = e.autoInterval.value || '0.5';
      e.clipResult.textContent = '';
      e.clipResult.className = 'result';
    }
    openModal('process-clip-modal');
    this.render();
  }

  showClipProgress(p) {
    const e = this.els;
    this.clipProgress = p;
    e.clipProgressBox.hidden = !p;
    if (!p) return;
    const total = Math.max(1, p.total || 0);
    e.clipProgress.max = total;
    e.clipProgress.value = Math.min(total, p.done || 0);
    const stopping = p.cancelling ? ' — stopping…' : '';
    if (p.stage === 'capturing') e.clipProgressText.textContent = `Capturing frames…${p.total ? ` ${p.done} of ${p.total}` : ''}${stopping}`;
    else e.clipProgressText.textContent = `Frame ${p.done} of ${p.total}${stopping}`;
    this.render();
  }

  async processClip() {
    if (this.working.has('process')) return null;
    const e = this.els;
    const start = Number(e.clipStart.value);
    const interval = Number(e.clipInterval.value);
    const countText = e.clipCount.value.trim();
    const count = countText === '' ? null : Number(countText);
    if (!(start >= 0) || !(interval > 0) || (count !== null && (!Number.isInteger(count) || count < 2))) {
      e.clipResult.textContent = 'Give a start of 0 s or later, an interval above 0 s and at least two frames (or leave the frames empty for the whole clip).';
      e.clipResult.className = 'result err';
      return null;
    }
    e.clipResult.textContent = '';
    e.clipResult.className = 'result';
    this.els.video.pause();
    this.setBusy('process', true);
    this.showClipProgress({ stage: 'capturing', done: 0, total: count || 0 });
    let polling = true;
    let stripShown = false;
    const poll = async () => {
      while (polling) {
        try {
          const p = await call('get_clip_progress');
          if (polling && p && !isError(p) && p.running) this.showClipProgress(p);
          // Once captured, the frames line up in the strip while they are followed.
          if (polling && p && p.stage === 'processing' && !stripShown) {
            stripShown = true;
            const info = await call('get_video_info');
            if (info && !isError(info)) this.setFrames(info.captured);
          }
        } catch { /* shown by the bridge */ }
        await new Promise((resolve) => { setTimeout(resolve, 300); });
      }
    };
    const poller = poll();
    try {
      const r = await call('process_clip', start, interval, count);
      polling = false;
      await poller;
      if (isError(r)) { e.clipResult.textContent = r.error; e.clipResult.className = 'result err'; return r; }
      this.setFrames(r.captured);
      if (r.state && this.showState) await this.showState(r.state);
      const left = r.to_check;
      const kept = r.frames - 1 - r.processed;  // the first frame starts the run
      const frames = r.cancelled ? `Stopped after ${plural(r.frames, 'frame')}`
        : `${plural(r.frames, 'frame')} ${kept > 0 ? `done, ${kept} of them kept as they were` : 'processed'}`;
      const msg = `${frames}; ${plural(r.followed, 'dot')} followed${left ? `, ${plural(left, 'dot')} left to check (dashed)` : ''}.`;
      e.clipResult.textContent = msg;
      e.clipResult.className = `result ${r.cancelled ? '' : 'ok'}`;
      emit('status', msg);
      return r;
    } catch { return null; /* shown by the bridge */ } finally {
      polling = false;
      this.setBusy('process', false);
      this.showClipProgress(null);
    }
  }

  async cancelClip() {
    if (this.clipProgress) this.showClipProgress({ ...this.clipProgress, cancelling: true });
    try { await call('cancel_clip'); } catch { /* shown by the bridge */ }
  }

  async exportPositions() {
    const out = this.els.exportResult;
    try {
      const r = await call('export_positions');
      if (isError(r)) { out.textContent = r.error; out.className = 'result err'; return r; }
      out.textContent = `Positions written: ${r.path} (and ${r.json_path.split('/').pop()}).`;
      out.className = 'result ok';
      emit('path', { label: 'Positions written:', path: r.path });
      return r;
    } catch { return null; /* shown by the bridge */ }
  }

  setResult(text, kind = '') {
    this.els.paneResult.textContent = text;
    this.els.paneResult.className = `pane-result ${kind}`;
  }

  // ------------------------------------------------------------ views
  showPlayer(show) {
    const show2 = !!show && this.open;
    const wasHidden = this.els.pane.hidden;
    this.els.pane.hidden = !show2;
    if (!show2) this.els.video.pause();
    else if (wasHidden) this.repaint();
    this.render();
  }

  // A video element that was hidden shows black until it decodes a picture
  // again: seek to where it stands (or reload it when it lost its data).
  repaint() {
    const v = this.els.video;
    if (!this.info || !this.info.url) return;
    if (v.readyState < 2 || v.error) {
      const t = v.currentTime;
      v.addEventListener('loadeddata', () => { if (t > 0) v.currentTime = t; }, { once: true });
      v.load();
    } else {
      // eslint-disable-next-line no-self-assign -- a seek to the same time repaints the picture
      v.currentTime = v.currentTime;
    }
  }

  onImage() {
    this.render();
    const el = this.els.strip.querySelector('.thumb.current');
    if (el) el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    this.renderStatusNote();
  }

  // A frame that took over the previous one says so, until its dots are placed.
  renderStatusNote() {
    const carried = store.players.filter((p) => p.carried_over).length;
    const note = this.els.carryNote;
    if (store.image && carried) {
      note.textContent = `${plural(carried, 'dot')} carried over: drag each onto its player.`;
      note.hidden = false;
    } else {
      note.hidden = true;
    }
  }

  render() {
    const e = this.els;
    const open = this.open;
    const busy = this.working.size > 0;
    e.strip.hidden = !open;
    e.stage.classList.toggle('has-strip', open);
    e.emptyVideoNote.hidden = !open;
    if (open) e.emptyVideoNote.textContent = `Video open: ${this.info.stem}. Capture a frame, or click one in the strip below.`;
    e.videoName.textContent = open ? this.info.stem : '';
    e.videoName.title = open ? this.info.path : '';
    e.closePane.hidden = !store.image;  // nothing to go back to without a photo
    e.showVideo.classList.toggle('active', open && !e.pane.hidden);
    e.showVideo.textContent = open && !e.pane.hidden ? 'Hide video' : 'Show video';
    const i = this.currentIndex();
    const n = this.frames.length;
    e.position.textContent = n ? (i >= 0 ? `Frame ${i + 1} of ${n}` : `${plural(n, 'frame')}`) : 'No frames yet';
    e.prev.disabled = busy || !n || i === 0 || (i < 0 && !n);
    e.next.disabled = busy || !n || i === n - 1;
    e.deleteFrame.disabled = busy || i < 0;
    e.clear.disabled = busy || !n;
    e.exportBtn.disabled = busy || n < 2;
    e.exportBtn.title = n < 2 ? 'Capture at least two frames and work on them first' : 'Write the frames you have worked on as an animated GIF';
    e.exportGo.disabled = this.working.has('export');
    e.exportGo.textContent = e.exportFormat.value === 'mp4' ? 'Export MP4' : 'Export GIF';
    const processing = this.working.has('process');
    e.processClip.disabled = !open || (busy && !processing);
    e.processClip.textContent = processing && this.clipProgress && this.clipProgress.stage !== 'capturing'
      ? `Processing ${this.clipProgress.done}/${this.clipProgress.total}…` : 'Process clip…';
    e.clipGo.disabled = processing;
    e.clipCancel.textContent = processing ? 'Cancel' : 'Close';
    const carried = !!store.image && i >= 0 && store.players.some((p) => p.carried_over);
    e.follow.disabled = busy || !carried;
    e.follow.textContent = this.working.has('follow') ? 'Following…' : 'Follow players';
    e.capture.disabled = busy || !this.playable();
    e.autoGo.disabled = busy || !open;
    e.autoGo.textContent = this.working.has('auto') ? 'Capturing…' : 'Capture series';
    e.capture.textContent = this.working.has('capture') ? 'Capturing…' : 'Capture this frame';
    for (const b of e.openVideo) b.disabled = this.working.has('select');
    this.renderThumbs(i);
    this.renderMarks();
    this.renderPlayer();
    this.renderPrevToggle();
  }

  renderPrevToggle() {
    const has = !!store.image && (store.ghosts.length > 0 || !!store.prevOverlay);
    this.els.prevToggle.hidden = !has;
  }

  renderThumbs(current) {
    const box = this.els.thumbs;
    const have = new Map([...box.children].map((el) => [el.dataset.path, el]));
    const keep = new Set(this.frames.map((f) => f.path));
    for (const [p, el] of have) if (!keep.has(p)) el.remove();
    if (!this.frames.length) {
      if (!box.querySelector('.strip-empty')) {
        const hint = document.createElement('div');
        hint.className = 'strip-empty';
        hint.textContent = 'Captured frames appear here. Use “Capture this frame” under the video or capture a series.';
        box.append(hint);
      }
      return;
    }
    const empty = box.querySelector('.strip-empty');
    if (empty) empty.remove();
    this.frames.forEach((f, idx) => {
      let el = have.get(f.path);
      if (!el) {
        el = document.createElement('button');
        el.className = 'thumb';
        el.dataset.path = f.path;
        const img = document.createElement('img');
        img.alt = '';
        img.decoding = 'async';
        // Frames are full-size pictures: only those in view are fetched and decoded.
        img.loading = 'lazy';
        img.draggable = false;
        if (f.url) img.src = f.url;
        const cap = document.createElement('span');
        cap.className = 'cap';
        const t = frameSeconds(f.path);
        cap.textContent = t === null ? f.path.split('/').pop() : clock(t);
        const del = document.createElement('span');
        del.className = 'del';
        del.textContent = '×';
        del.title = 'Delete this frame';
        del.addEventListener('click', (ev) => { ev.stopPropagation(); this.askDelete(this.frames.findIndex((x) => x.path === f.path)); });
        el.append(img, cap, del);
        el.addEventListener('click', () => this.openAt(this.frames.findIndex((x) => x.path === f.path)));
      }
      el.title = `${f.path.split('/').pop()}: open this frame`;
      el.classList.toggle('current', idx === current);
      if (box.children[idx] !== el) box.insertBefore(el, box.children[idx] || null);
    });
  }

  renderPlayer() {
    const e = this.els;
    const v = e.video;
    let msg = '';
    if (this.open && !this.info.url) msg = 'The video cannot be served to the player.';
    else if (this.open && v.error) msg = `The player cannot show this video (${v.error.message || `error ${v.error.code}`}). “Capture series” still works: it reads the file directly.`;
    else if (this.open && v.readyState < 1) msg = 'Loading the video…';
    e.playerNote.textContent = msg;
    e.playerNote.hidden = !msg;
    e.capture.disabled = this.working.size > 0 || !this.playable();
    e.stepBack.disabled = !this.playable();
    e.stepFwd.disabled = !this.playable();
    e.play.disabled = !this.playable();
    const playing = this.open && !v.paused && !v.ended;
    e.play.textContent = playing ? '❚❚' : '▶';
    e.play.title = playing ? 'Pause' : 'Play';
    this.renderTime();
  }

  // The captured frames as marks along the seek bar.
  renderMarks() {
    const box = this.els.seekMarks;
    const d = this.els.video.duration;
    const want = this.open && Number.isFinite(d) && d > 0
      ? this.frames.map((f) => frameSeconds(f.path)).filter((t) => t !== null && t <= d) : [];
    const key = `${d}|${want.join(',')}|${this.currentIndex()}`;
    if (box.dataset.key === key) return;
    box.dataset.key = key;
    const current = frameSeconds(store.image && store.image.path);
    box.replaceChildren(...want.map((t) => {
      const m = document.createElement('span');
      m.className = `seek-mark${t === current ? ' current' : ''}`;
      m.style.left = `${(100 * t) / d}%`;
      m.title = `Captured frame at ${clock(t)}`;
      return m;
    }));
  }

  renderTime() {
    const v = this.els.video;
    this.els.time.textContent = this.open ? `${clock(v.currentTime)} / ${clock(v.duration)}` : '';
    const seek = this.els.seek;
    const d = Number.isFinite(v.duration) ? v.duration : 0;
    if (Number(seek.max) !== d) seek.max = String(d);
    if (document.activeElement !== seek || !this.playable()) seek.value = String(v.currentTime || 0);
    seek.disabled = !this.playable();
    if (this.els.autoStart.value === '' && this.open) this.els.autoStart.value = '0';
  }

  // ------------------------------------------------------------ overlay
  // Drawn right above the photo: the previous frame, aligned and greyed, then
  // the ghosts where the previous frame's players would stand.
  layer() {
    return {
      draw: (ctx, view) => {
        if (!store.image || !this.els.showPrev.checked) return;
        if (store.prevOverlay) {
          if (this.overlaySrc !== store.prevOverlay) {
            this.overlaySrc = store.prevOverlay;
            this.overlayImg = null;
            const img = new Image();
            img.onload = () => { if (this.overlaySrc === img.src) { this.overlayImg = img; view.redraw(); } };
            img.src = store.prevOverlay;
          }
          if (this.overlayImg) {
            const dpr = window.devicePixelRatio || 1;
            ctx.save();
            ctx.setTransform(dpr * view.scale, 0, 0, dpr * view.scale, dpr * view.tx, dpr * view.ty);
            ctx.globalAlpha = 0.45;
            ctx.drawImage(this.overlayImg, 0, 0, store.image.width, store.image.height);
            ctx.restore();
          }
        }
        for (const g of store.ghosts) {
          const s = view.toScreen(g.img_x, g.img_y);
          ctx.beginPath();
          ctx.arc(s.x, s.y, GHOST_R, 0, Math.PI * 2);
          ctx.fillStyle = 'rgba(255,255,255,0.18)';
          ctx.fill();
          ctx.setLineDash([4, 3]);
          ctx.lineWidth = 2;
          ctx.strokeStyle = g.role === 'ball' ? '#f5f5f5' : (g.color_hex || '#3cb43c');
          ctx.stroke();
          ctx.setLineDash([]);
          if (g.label) {
            ctx.font = '600 11px sans-serif';
            ctx.fillStyle = 'rgba(255,255,255,0.85)';
            ctx.fillText(g.label, s.x + GHOST_R + 3, s.y + 4);
          }
        }
      },
    };
  }
}
