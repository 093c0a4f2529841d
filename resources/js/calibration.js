// Pitch calibration: the landmark list, placing and dragging landmarks on the
// photo, the fit, the automatic search, and the pitch outline and ghost grid
// drawn over the photo.
import { call, isError } from './bridge.js';
import { store, emit, on, absorb } from './store.js';

const SNAP_FLASH_MS = 2500;

export class Calibration {
  constructor(view, els) {
    this.view = view;
    this.els = els;      // {list, fit, findPitch, autofind, result, showGrid, hint}
    this.picked = null;  // landmark name waiting for a click
    this.snapped = new Map();  // name -> time of the last snap
    this.found = new Set();  // names placed by the pitch search, not by a click
    this.dragging = null;  // {name, x, y}
    this.residuals = new Map();  // name -> {residual_m, agrees}, from the last fit
    view.addLayer(this.layer());

    els.fit.addEventListener('click', () => this.computeHomography());
    els.findPitch.addEventListener('click', () => this.findPitch());
    els.autofind.addEventListener('click', () => this.autoFind());
    els.showGrid.addEventListener('change', () => view.redraw());
    on('landmarks', () => { this.renderList(); view.redraw(); });
    on('overlay', () => view.redraw());
    on('image', () => { this.pick(null); this.found.clear(); this.setResult(''); this.residuals.clear(); this.renderList(); });
    // Undo, redo or a reopened session: the last fit's marks no longer hold.
    on('restored', () => { this.residuals.clear(); this.setResult(''); this.renderList(); });
    on('fit', () => this.renderList());
  }

  async refreshOptions() {
    const r = await call('get_landmark_options');
    if (Array.isArray(r)) { store.options = r; this.renderList(); }
  }

  placed(name) { return store.landmarks.find((l) => l.name === name) || null; }

  renderList() {
    const ul = this.els.list;
    ul.textContent = '';
    for (const opt of store.options) {
      const lm = this.placed(opt.name);
      const li = document.createElement('li');
      li.dataset.name = opt.name;
      li.className = `${lm ? 'placed' : ''} ${this.picked === opt.name ? 'picked' : ''}`;
      li.title = `${opt.name}: ${fmt(opt.field_x)} m, ${fmt(opt.field_y)} m on the pitch`;
      const mark = document.createElement('span');
      mark.className = 'mark';
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = opt.name;
      // The second line is always there, empty until the point is placed.
      const info = document.createElement('span');
      info.className = 'info';
      li.append(mark, name, info);
      if (lm) {
        const where = document.createElement('span');
        where.className = 'where';
        where.textContent = `${Math.round(lm.img_x)}, ${Math.round(lm.img_y)}`;
        info.append(where);
        const t = this.snapped.get(opt.name);
        if (t && Date.now() - t < SNAP_FLASH_MS) {
          const s = document.createElement('span');
          s.className = 'snap';
          s.textContent = 'snapped';
          info.append(s);
        }
        if (this.found.has(opt.name)) {
          const f = document.createElement('span');
          f.className = 'found';
          f.textContent = 'found';
          f.title = 'Placed by the pitch search, not clicked';
          info.append(f);
        }
        const res = this.residuals.get(opt.name);
        if (res && res.residual_m !== null) {
          const r = document.createElement('span');
          r.className = `resid ${res.agrees ? '' : 'bad'}`;
          r.textContent = residualText(res);
          r.title = res.agrees ? 'How far the fit puts this point from your click' : 'This point disagrees with the others: check where you clicked it';
          info.append(r);
          if (!res.agrees) li.classList.add('disagrees');
        }
        const rm = document.createElement('button');
        rm.className = 'remove';
        rm.textContent = '×';
        rm.title = `Remove ${opt.name}`;
        rm.addEventListener('click', (ev) => { ev.stopPropagation(); this.remove(opt.name); });
        li.append(rm);
      }
      li.addEventListener('click', () => this.pick(this.picked === opt.name ? null : opt.name));
      ul.append(li);
    }
    const n = store.landmarks.length;
    const fit = this.els.fit;
    fit.disabled = !store.image || n < 4;
    fit.textContent = n < 4 ? `Fit pitch (${n}/4 points)` : `Fit pitch (${n} points)`;
    this.els.findPitch.disabled = !store.image;
    this.els.autofind.disabled = !store.image || !store.hasHomography;
  }

  pick(name) {
    this.picked = name && store.image ? name : null;
    if (this.picked) {
      emit('tool', 'landmark');
      this.view.setTool({
        cursor: 'crosshair',
        loupe: true,
        exclusive: false,
        click: (pt) => this.place(this.picked, pt),
      });
      this.hint(`Click “${this.picked}” in the photo. Esc cancels.`);
    } else {
      if (this.view.tool && this.view.tool.loupe) this.view.setTool(null);
      this.hint('');
    }
    this.renderList();
  }

  cancelPick() { if (this.picked) this.pick(null); }

  hint(text) { emit('hint', text); }

  noteSnap(name, snapped) {
    if (snapped) {
      const at = Date.now();
      this.snapped.set(name, at);
      // Only the badge goes: rebuilding the list here would swallow a click
      // whose press and release straddle the rebuild.
      setTimeout(() => {
        if (this.snapped.get(name) !== at) return;
        const badge = this.els.list.querySelector(`li[data-name="${CSS.escape(name)}"] .snap`);
        if (badge) badge.remove();
      }, SNAP_FLASH_MS + 50);
    } else {
      this.snapped.delete(name);
    }
  }

  async place(name, pt) {
    if (!name) return;
    const r = await call('set_landmark', name, pt.x, pt.y);
    if (isError(r)) return;
    this.found.delete(name);
    this.residuals.delete(name);
    this.noteSnap(name, r.snapped);
    absorb(r);
    this.pick(null);
    emit('status', r.snapped ? `${name} placed and snapped onto the line corner.` : `${name} placed.`);
  }

  async move(name, pt) {
    const r = await call('move_landmark', name, pt.x, pt.y);
    if (isError(r)) { emit('landmarks'); return; }
    this.found.delete(name);
    this.residuals.delete(name);
    this.noteSnap(name, r.snapped);
    absorb(r);
    emit('status', r.snapped ? `${name} moved and snapped onto the line corner.` : `${name} moved.`);
  }

  async remove(name) {
    const r = await call('remove_landmark', name);
    if (isError(r)) return;
    this.snapped.delete(name);
    absorb(r);
    emit('status', `${name} removed.`);
  }

  setResult(text, kind = '') {
    this.els.result.textContent = text;
    this.els.result.className = `result ${kind}`;
  }

  // The fit in words: how many points agree, which ones do not, and the
  // pitch size the clicks fit better, with one click to use it.
  explainFit(r) {
    this.residuals = new Map((r.residuals || []).map((x) => [x.name, x]));
    // On a pitch of the wrong size careful points cannot all agree: the size
    // is the thing to fix, and the count would only blame the points.
    const agree = r.size_suggestion ? `${r.n_total} points`
      : r.n_inliers === r.n_total ? `all ${r.n_total} points agree` : `${r.n_inliers} of ${r.n_total} points agree`;
    const np = (r.players || []).length;
    const off = (r.residuals || []).filter((x) => !x.agrees);
    const suggestion = r.size_suggestion;
    let text = `Pitch fitted${r.size_suggestion ? ' with' : ':'} ${agree}. ${np === 1 ? '1 player' : `${np} players`} on the photo.`;
    if (r.kept_players) text += ` ${r.kept_players === 1 ? 'The player you corrected was' : `The ${r.kept_players} players you corrected were`} kept.`;
    if (off.length) {
      text += ` ${off.length === 1 ? 'This point does' : 'These points do'} not fit the others: ${off.map((x) => `${x.name} (${residualText(x)})`).join(', ')}. Check where you clicked ${off.length === 1 ? 'it' : 'them'}.`;
    }
    this.setResult(text, off.length || suggestion ? 'warn' : 'ok');
    if (suggestion) {
      const s = store.settings;
      const p = document.createElement('p');
      p.className = 'size-hint';
      p.textContent = `The points and the painted lines fit a ${suggestion.pitch_w} × ${suggestion.pitch_h} m pitch better than ${s.pitch_w} × ${s.pitch_h} m: the pitch size is probably wrong. `;
      const b = document.createElement('button');
      b.id = 'btn-use-size';
      b.className = 'primary';
      b.textContent = `Use ${suggestion.pitch_w} × ${suggestion.pitch_h} m`;
      b.title = 'Set this pitch size under Match and fit again';
      b.addEventListener('click', () => this.useSize(suggestion));
      p.append(b);
      this.els.result.append(p);
    }
    this.renderList();
    this.view.redraw();
  }

  async useSize(size) {
    // A fitted photo is fitted again at the new size by the application.
    const r = await this.els.settings.update({ pitch_w: size.pitch_w, pitch_h: size.pitch_h });
    if (isError(r)) return;
    if (!r.refit) await this.computeHomography();
  }

  async computeHomography() {
    this.pick(null);
    // A pitch size typed just before must reach the application first.
    await this.els.settings.settled();
    const r = await call('compute_user_homography');
    if (isError(r)) {
      this.setResult(r.error, 'err');
      return r;
    }
    await this.applyFit(r);
    return r;
  }

  // A fit that came back (from the button, or a new pitch size): shown, and
  // when it kept players corrected by hand, the offer to find them again.
  async applyFit(r) {
    store.hasHomography = true;
    store.hasCalibration = true;
    absorb(r);
    const np = (r.players || []).length;
    this.explainFit(r);
    emit('status', `Pitch fitted. ${np === 1 ? '1 player' : `${np} players`} on the photo: check them under Players.`);
    emit('fit');
    if (r.kept_players && this.els.offerRedetect) await this.els.offerRedetect(r);
  }

  async findPitch() {
    this.pick(null);
    const r = await call('find_pitch');
    if (isError(r)) {
      this.setResult(r.error, 'err');
      return r;
    }
    store.hasHomography = true;
    store.hasCalibration = true;
    this.found = new Set(r.found_names || []);
    absorb(r);
    const n = this.found.size;
    const np = (r.players || []).length;
    const players = np === 1 ? '1 player' : `${np} players`;
    this.setResult(`Pitch found from its painted lines: ${n} point${n === 1 ? '' : 's'} placed, ${players} on the photo. Drag a point that is off and fit again.`, 'ok');
    emit('status', `Pitch found. ${players} found: check them under Players.`);
    emit('fit');
    return r;
  }

  async autoFind() {
    const r = await call('auto_find_landmarks');
    if (isError(r)) { this.setResult(r.error, 'err'); return r; }
    absorb(r);
    const s = r.skipped || {};
    const parts = [];
    if (s.already_placed) parts.push(`${s.already_placed} already placed`);
    if (s.spot) parts.push(`${s.spot} painted spots`);
    if (s.off_screen) parts.push(`${s.off_screen} outside the photo`);
    const unseen = (s.no_white_pixels || 0) + (s.weak_harris || 0) + (s.too_far_from_prediction || 0);
    if (unseen) parts.push(`${unseen} not clear enough`);
    const added = r.added_count === 0 ? 'No new points found' :
      `Added ${r.added_count} point${r.added_count === 1 ? '' : 's'}: ${r.added_names.join(', ')}`;
    this.setResult(`${added}.${parts.length ? ` Skipped ${parts.join(', ')}.` : ''}${r.added_count ? ' Fit the pitch again to use them.' : ''}`,
      r.added_count ? 'ok' : '');
    return r;
  }

  // ------------------------------------------------------------ overlay
  layer() {
    const view = this.view;
    return {
      draw: (ctx) => {
        if (!store.image) return;
        const showGrid = this.els.showGrid.checked;
        // The pitch lines stay on the photo; markers may lie beyond it.
        ctx.save();
        const tl = view.toScreen(0, 0);
        const br = view.toScreen(store.image.width, store.image.height);
        ctx.beginPath();
        ctx.rect(tl.x, tl.y, br.x - tl.x, br.y - tl.y);
        ctx.clip();
        if (showGrid && store.pitchPolygon && store.pitchPolygon.length > 2) {
          ctx.beginPath();
          store.pitchPolygon.forEach(([x, y], i) => {
            const s = view.toScreen(x, y);
            if (i) ctx.lineTo(s.x, s.y); else ctx.moveTo(s.x, s.y);
          });
          ctx.closePath();
          ctx.fillStyle = 'rgba(80, 200, 255, 0.08)';
          ctx.fill();
          ctx.setLineDash([8, 6]);
          ctx.strokeStyle = 'rgba(120, 220, 255, 0.9)';
          ctx.lineWidth = 2;
          ctx.stroke();
          ctx.setLineDash([]);
        }
        if (showGrid && store.ghostGrid) drawGhostGrid(ctx, view, store.ghostGrid);
        ctx.restore();
        for (const lm of store.landmarks) {
          const active = this.dragging && this.dragging.name === lm.name;
          const d = active ? this.dragging : { x: lm.img_x, y: lm.img_y };
          // Once the pitch is fitted the names would crowd the players: only the one in hand keeps its name.
          const named = !store.hasHomography || active || this.picked === lm.name;
          const res = active ? null : this.residuals.get(lm.name);
          drawLandmark(ctx, view.toScreen(d.x, d.y), named ? lm.name : '', this.snapped.has(lm.name), view.width, res);
        }
      },
      hit: (pt, screen) => {
        if (!store.image) return null;
        for (let i = store.landmarks.length - 1; i >= 0; i--) {
          const lm = store.landmarks[i];
          const s = view.toScreen(lm.img_x, lm.img_y);
          if (Math.hypot(s.x - screen.x, s.y - screen.y) <= 9) {
            return {
              loupe: true,
              drag: (p) => { this.dragging = { name: lm.name, x: p.x, y: p.y }; },
              drop: async (p) => { this.dragging = { name: lm.name, x: p.x, y: p.y }; try { await this.move(lm.name, p); } finally { this.dragging = null; view.redraw(); } },
              cancel: () => { this.dragging = null; },
              click: () => this.pick(lm.name),
            };
          }
        }
        return null;
      },
    };
  }
}

function drawGhostGrid(ctx, view, g) {
  ctx.strokeStyle = 'rgba(255, 255, 255, 0.85)';
  ctx.shadowColor = 'rgba(0, 0, 0, 0.6)';
  ctx.shadowBlur = 2;
  ctx.lineWidth = 1.6;
  const path = (pts, close) => {
    if (!Array.isArray(pts) || pts.length < 2) return;
    ctx.beginPath();
    pts.forEach(([x, y], i) => {
      const s = view.toScreen(x, y);
      if (i) ctx.lineTo(s.x, s.y); else ctx.moveTo(s.x, s.y);
    });
    if (close) ctx.closePath();
    ctx.stroke();
  };
  path(g.halfway, false);
  path(g.center_circle, true);
  path(g.left_pa, false);
  path(g.right_pa, false);
  if (Array.isArray(g.center_spot) && g.center_spot.length === 2) {
    const s = view.toScreen(g.center_spot[0], g.center_spot[1]);
    ctx.beginPath();
    ctx.arc(s.x, s.y, 3, 0, Math.PI * 2);
    ctx.fillStyle = 'rgba(255,255,255,0.9)';
    ctx.fill();
  }
  ctx.shadowBlur = 0;
}

function drawLandmark(ctx, s, name, snapped, width, res) {
  if (res && res.residual_m !== null) {
    // The residual beside the marker; a point that disagrees is ringed in red.
    const text = residualText(res);
    ctx.font = '600 11px sans-serif';
    const w = ctx.measureText(text).width;
    ctx.fillStyle = res.agrees ? 'rgba(20, 26, 24, 0.75)' : 'rgba(200, 30, 30, 0.9)';
    ctx.fillRect(s.x + 9, s.y + 5, w + 8, 16);
    ctx.fillStyle = '#fff';
    ctx.fillText(text, s.x + 13, s.y + 17);
    if (!res.agrees) {
      ctx.lineWidth = 3;
      ctx.strokeStyle = '#e02020';
      ctx.beginPath();
      ctx.arc(s.x, s.y, 13, 0, Math.PI * 2);
      ctx.stroke();
    }
  }
  ctx.lineWidth = 2;
  ctx.strokeStyle = '#000';
  ctx.beginPath();
  ctx.arc(s.x, s.y, 7, 0, Math.PI * 2);
  ctx.stroke();
  ctx.strokeStyle = snapped ? '#7cf0a8' : '#f0b429';
  ctx.beginPath();
  ctx.arc(s.x, s.y, 6, 0, Math.PI * 2);
  ctx.moveTo(s.x - 11, s.y); ctx.lineTo(s.x - 3, s.y);
  ctx.moveTo(s.x + 3, s.y); ctx.lineTo(s.x + 11, s.y);
  ctx.moveTo(s.x, s.y - 11); ctx.lineTo(s.x, s.y - 3);
  ctx.moveTo(s.x, s.y + 3); ctx.lineTo(s.x, s.y + 11);
  ctx.stroke();
  if (!name) return;
  ctx.font = '600 11px sans-serif';
  const w = ctx.measureText(name).width;
  // Keep the name inside the view: it goes to the left of markers near the right edge.
  const x = s.x + 10 + w + 8 > width ? s.x - 10 - w - 8 : s.x + 10;
  ctx.fillStyle = 'rgba(20, 26, 24, 0.75)';
  ctx.fillRect(x, s.y - 22, w + 8, 16);
  ctx.fillStyle = '#fff';
  ctx.fillText(name, x + 4, s.y - 10);
}

function fmt(v) { return Number(v).toFixed(Number.isInteger(v) ? 0 : 2); }

// How far the fit puts a point from its click, on the pitch and in the photo.
function residualText(res) {
  const m = res.residual_m === null ? '?' : `${res.residual_m.toFixed(1)} m`;
  return typeof res.residual_px === 'number' ? `${m}, ${res.residual_px.toFixed(0)} px` : m;
}
