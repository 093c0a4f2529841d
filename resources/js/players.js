// Players on the photo: dots at their feet in their team colour with their
// roster labels, selection, dragging, adding, deleting and re-detection.
import { call, isError } from './bridge.js';
import { store, emit, on, absorb } from './store.js';
import { hexOf, nameOfHex } from './settings.js';
import { DotLayout } from './dot_layout.js';
import { drawLeader, drawSelectionRing } from './marks.js';

const DOT_R = 7;
const HIT_R = 11;
export const CARRIED_HEX = '#ffb020';

// What the team-change buttons and keys 1, 2, R and A set.
export const ROLE_KEYS = { 1: 'team_a', 2: 'team_b', r: 'ref', R: 'ref', a: 'ar', A: 'ar' };

export const ROLE_NAMES = { team_a: 'Team A', team_b: 'Team B', ref: 'Referee', ar: 'Assistant referee', ball: 'Ball', unknown: 'Unassigned' };
// A dot and its label above it, as one round mark in screen pixels: what the
// layout keeps apart on the photo.
const MARK_LIFT = 9;
const MARK_R = 16;

export class Players {
  constructor(view, els) {
    this.view = view;
    this.els = els;  // {counts, addButtons, roleButtons, otherColor, selected, del, redetect, result, showLabels}
    this.dragging = null;  // {id, x, y}
    this.adding = null;    // colour name ("ball" for the ball) waiting for clicks until Esc
    this.extra = new Set();  // further selected ids (Shift+click), besides store.selectedId
    this.shift = false;
    // Where the dots are drawn at the current zoom, apart where they overlap.
    this.layout = new DotLayout(() => view.redraw());
    view.addLayer(this.layer());

    for (const b of els.roleButtons) b.addEventListener('click', () => this.changeRole(b.dataset.role));
    window.addEventListener('keydown', (e) => { if (e.key === 'Shift') this.shift = true; });
    window.addEventListener('keyup', (e) => { if (e.key === 'Shift') this.shift = false; });
    window.addEventListener('blur', () => { this.shift = false; });

    for (const b of els.addButtons) b.addEventListener('click', () => this.arm(b.dataset.add, b));
    els.del.addEventListener('click', () => this.deleteSelected());
    els.redetect.addEventListener('click', () => this.redetect());
    els.showLabels.addEventListener('change', () => view.redraw());
    on('players', () => { this.render(); view.redraw(); });
    on('image', () => { this.disarm(); this.select(null); this.setResult(''); });
    on('fit', () => this.render());
  }

  byId(id) { return store.players.find((p) => p.id === id) || null; }

  // With Shift held a click adds the dot to the selection (or takes it out).
  select(id, extend = false) {
    const known = id !== null && this.byId(id);
    if (extend && known && store.selectedId !== null) {
      if (id === store.selectedId) {
        const [next] = this.extra;
        store.selectedId = next === undefined ? null : next;
        this.extra.delete(next);
      } else if (this.extra.has(id)) this.extra.delete(id); else this.extra.add(id);
    } else {
      this.extra.clear();
      store.selectedId = known ? id : null;
    }
    this.render();
    this.view.redraw();
  }

  selectedIds() {
    if (store.selectedId === null) return [];
    return [store.selectedId, ...[...this.extra].filter((id) => id !== store.selectedId && this.byId(id))];
  }

  // Team A, Team B, referee or assistant for the selected dots; the labels
  // are numbered again within the new team.
  async changeRole(role) {
    const ids = this.selectedIds();
    if (!ids.length) { emit('status', 'Select a dot first: click it (Shift+click adds more).'); return; }
    const r = await call('change_player_role', ids, role);
    if (isError(r)) return;
    absorb(r);
    const changed = ids.map((id) => this.byId(id)).filter(Boolean);
    emit('status', changed.length === 1 ? `Now ${describe(changed[0])}.` : `${changed.length} dots are now ${ROLE_NAMES[role]}.`);
    this.render();
    this.view.redraw();
  }

  colourFor(kind) {
    const s = store.settings;
    if (kind === 'team_a') return s.team_a;
    if (kind === 'team_b') return s.team_b;
    if (kind === 'ref') return s.ref_color;
    if (kind === 'ball') return 'ball';
    return this.els.otherColor.value;
  }

  arm(kind, button) {
    const colour = this.colourFor(kind);
    if (!store.image) return;
    if (!colour) { emit('status', 'Set a referee colour under Match first.'); return; }
    if (this.adding && this.adding.button === button) { this.disarm(); return; }
    this.disarm();
    emit('tool', 'add');
    this.adding = { colour, button };
    button.classList.add('armed');
    this.view.setTool({ cursor: 'crosshair', loupe: false, exclusive: true, click: (pt) => this.add(pt) });
    const what = colour === 'ball' ? 'the ball' : `each ${colour} player`;
    emit('hint', `Click the photo where ${what} stands. Esc ends adding.`);
  }

  disarm() {
    if (!this.adding) return;
    this.adding.button.classList.remove('armed');
    this.adding = null;
    if (this.view.tool && this.view.tool.exclusive) this.view.setTool(null);
    emit('hint', '');
  }

  // Add mode stays on for the next click, until Esc or the button again.
  async add(pt) {
    const colour = this.adding && this.adding.colour;
    if (!colour) return;
    const r = await call('add_player', pt.x, pt.y, colour);
    if (isError(r)) return;
    store.players = [...store.players, r.player];
    absorb({ spotgram_b64: r.spotgram_b64 });
    store.selectedId = r.player.id;
    emit('players');
    emit('status', `${describe(r.player)} added.`);
  }

  async move(id, pt) {
    const r = await call('move_player', id, pt.x, pt.y);
    if (isError(r)) return;
    const p = this.byId(id);
    if (p) { p.foot_x = Math.trunc(pt.x); p.foot_y = Math.trunc(pt.y); p.carried_over = false; }
    absorb(r);
    emit('players');
  }

  async deleteSelected() {
    const id = store.selectedId;
    if (id === null || !this.byId(id)) return;
    const p = this.byId(id);
    const r = await call('delete_player', id);
    if (isError(r)) return;
    store.players = store.players.filter((q) => q.id !== id);
    store.selectedId = null;
    this.extra.clear();
    absorb(r);
    emit('players');
    emit('status', `${describe(p)} deleted.`);
  }

  async redetect() {
    // Players placed or corrected by hand are not thrown away unasked.
    if (this.confirmRedetect && !(await this.confirmRedetect())) return null;
    const r = await call('redetect_with_landmarks');
    if (isError(r)) { this.setResult(r.error, 'err'); return r; }
    store.selectedId = null;
    absorb(r);
    this.setResult(`Found ${r.n_detected === 1 ? '1 player' : `${r.n_detected} players`}.`, 'ok');
    return r;
  }

  setResult(text, kind = '') {
    this.els.result.textContent = text;
    this.els.result.className = `result ${kind}`;
  }

  render() {
    const counts = new Map();
    for (const p of store.players) {
      const key = p.role || 'unknown';
      if (!counts.has(key)) counts.set(key, { n: 0, hex: p.color_hex });
      counts.get(key).n++;
    }
    const box = this.els.counts;
    box.textContent = '';
    if (!store.players.length) {
      const c = document.createElement('span');
      c.className = 'muted';
      c.textContent = store.image ? 'No players yet: fit the pitch or add them by hand.' : 'Open a photo first.';
      box.append(c);
    }
    const carried = store.players.filter((p) => p.carried_over).length;
    if (carried) {
      const chip = document.createElement('span');
      chip.className = 'chip carried';
      chip.textContent = `${carried} carried over, not yet placed`;
      box.append(chip);
    }
    for (const role of ['team_a', 'team_b', 'ref', 'ar', 'ball', 'unknown']) {
      const c = counts.get(role);
      if (!c) continue;
      const chip = document.createElement('span');
      chip.className = 'chip';
      const sw = document.createElement('span');
      sw.className = 'sw';
      sw.style.background = c.hex;
      chip.append(sw, `${ROLE_NAMES[role]} ${c.n}`);
      box.append(chip);
    }
    const sel = store.selectedId !== null ? this.byId(store.selectedId) : null;
    const n = this.selectedIds().length;
    this.els.selected.textContent = !sel ? 'No player selected. Click a dot to select it (Shift+click for more).'
      : n > 1 ? `Selected: ${n} dots. Change their team below (1, 2, R).`
        : `Selected: ${describe(sel)} at (${sel.foot_x}, ${sel.foot_y})${sel.carried_over ? ', carried over: drag it onto the player' : ''}.`;
    this.els.del.disabled = !sel;
    for (const b of this.els.roleButtons) {
      b.disabled = !sel;
      b.classList.toggle('current', !!sel && n === 1 && sel.role === b.dataset.role);
    }
    this.els.redetect.disabled = !store.hasHomography;
    for (const b of this.els.addButtons) b.disabled = !store.image;
  }

  // ------------------------------------------------------------ overlay
  layer() {
    const view = this.view;
    return {
      draw: (ctx) => {
        if (!store.image) return;
        const labels = this.els.showLabels.checked;
        const placed = this.placedDots(labels);
        for (const { at, foot, leader } of placed) {
          if (leader) drawLeader(ctx, foot, at, 0, { colour: 'rgba(255,255,255,0.9)', width: 2, spot: 3, outline: 'rgba(0,0,0,0.8)' });
        }
        for (const { p, at } of placed) drawPlayer(ctx, at, p, p.id === store.selectedId || this.extra.has(p.id), labels);
      },
      hit: (pt, screen) => {
        if (!store.image) return null;
        let best = null;
        let bestD = HIT_R;
        for (const { p, at } of this.placedDots(this.els.showLabels.checked)) {
          const d = Math.hypot(at.x - screen.x, at.y - screen.y);
          if (d <= bestD) { best = p; bestD = d; }
        }
        if (!best) return null;
        const id = best.id;
        return {
          loupe: false,
          click: () => this.select(id, this.shift),
          drag: (q) => { this.dragging = { id, x: q.x, y: q.y }; if (store.selectedId !== id) this.select(id); },
          drop: async (q) => { try { await this.move(id, q); } finally { this.dragging = null; view.redraw(); } },
          cancel: () => { this.dragging = null; },
        };
      },
    };
  }

  // Each dot's screen position: laid out apart where the marks overlap at
  // this zoom, the one being dragged where the pointer is.
  placedDots(labels) {
    const view = this.view;
    const lift = labels ? MARK_LIFT : 0;
    const radius = labels ? MARK_R : DOT_R + 2;
    const marks = store.players.map((p) => ({ id: p.id, x: p.foot_x, y: p.foot_y - lift / view.scale, r: (p.role === 'ball' ? radius * 0.7 : radius) / view.scale }));
    const laid = this.layout.place(marks);
    return store.players.map((p, i) => {
      const foot = view.toScreen(p.foot_x, p.foot_y);
      if (this.dragging && this.dragging.id === p.id) return { p, at: view.toScreen(this.dragging.x, this.dragging.y), foot, leader: false };
      const q = laid[i];
      const at = view.toScreen(q.x, q.y + lift / view.scale);
      return { p, at, foot, leader: q.leader };
    });
  }
}

// A dot in words: its role with its label, or the colour it is drawn in.
export function describe(p) {
  if (p.role === 'ball') return 'The ball';
  const who = ROLE_NAMES[p.role] || 'Player';
  if (p.label) return p.role === 'ref' || p.role === 'ar' ? `${who} ${p.label}` : `${who} player ${p.label}`;
  const colour = nameOfHex(p.color_hex) || p.color_label;
  return p.role === 'ref' || p.role === 'ar' ? `${who} (${colour})` : `${who} player (${colour})`;
}



function drawPlayer(ctx, s, p, selected, labels) {
  const ball = p.role === 'ball';
  const r = ball ? 5 : DOT_R;
  if (selected) drawSelectionRing(ctx, s.x, s.y, r + 6, { fill: 'rgba(255,255,255,0.35)', stroke: '#ffffff', width: 2 });
  if (p.carried_over) {
    // Carried over from the previous frame and not yet placed: an amber
    // dashed ring until the user drags the dot onto the player.
    ctx.beginPath();
    ctx.arc(s.x, s.y, r + 5, 0, Math.PI * 2);
    ctx.setLineDash([4, 3]);
    ctx.lineWidth = 2.5;
    ctx.strokeStyle = CARRIED_HEX;
    ctx.stroke();
    ctx.setLineDash([]);
  }
  ctx.beginPath();
  ctx.arc(s.x, s.y, r, 0, Math.PI * 2);
  ctx.fillStyle = ball ? '#f5f5f5' : (p.color_hex || hexOf('green'));
  ctx.fill();
  ctx.lineWidth = 2;
  ctx.strokeStyle = ball ? '#000' : 'rgba(0,0,0,0.85)';
  if (p.carried_over) ctx.setLineDash([3, 2]);
  ctx.stroke();
  ctx.setLineDash([]);
  if (labels && p.label) {
    ctx.font = '700 12px sans-serif';
    const w = ctx.measureText(p.label).width;
    const x = s.x - w / 2 - 4;
    const y = s.y - r - 20;
    ctx.fillStyle = 'rgba(20, 26, 24, 0.8)';
    roundRect(ctx, x, y, w + 8, 16, 4);
    ctx.fill();
    ctx.fillStyle = '#fff';
    ctx.fillText(p.label, x + 4, y + 12);
  }
}

function roundRect(ctx, x, y, w, h, r) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}
