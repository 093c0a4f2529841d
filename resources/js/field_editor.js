// The diagram editor: the top-down pitch of get_field_state with its dots,
// laid out as the exported diagram lays them out, and the two
// attack-direction arrows. Dots are selected as on the photo (click,
// Shift+click), dragged, given another team (1, 2, R, A) and deleted (Delete).
import { call, isError } from './bridge.js';
import { store, emit, absorb } from './store.js';
import { openModal, onModalClose, topModal } from './modals.js';
import { hexOf } from './settings.js';
import { DotLayout } from './dot_layout.js';
import { drawLeader, drawSelectionRing } from './marks.js';
import { ROLE_KEYS, ROLE_NAMES } from './players.js';

// Dot radius on the 1400 px pitch image, as the diagram draws them.
const DOT_R = 16;
const BALL_R = 10;
// How far past the lines a laid-out dot may go, pitch image pixels.
const BEYOND_LINES = 8;

export class FieldEditor {
  constructor(canvas, els, onClosed) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.els = els;  // {direction, reset, hint}
    this.state = null;
    this.img = null;
    this.drag = null;  // {kind: 'player'|'arrow', key, fx, fy}
    this.fit = { s: 1, ox: 0, oy: 0 };
    this.selected = new Set();  // ids of the selected dots
    this.layout = new DotLayout(() => this.draw());
    new ResizeObserver(() => this.draw()).observe(canvas);
    canvas.addEventListener('pointerdown', (e) => this.down(e));
    canvas.addEventListener('pointermove', (e) => this.move(e));
    canvas.addEventListener('pointerup', (e) => this.up(e));
    canvas.addEventListener('pointercancel', () => { this.drag = null; this.draw(); });
    canvas.addEventListener('contextmenu', (e) => { e.preventDefault(); if (this.drag) this.up(); });
    els.reset.addEventListener('click', () => this.reset());
    els.direction.addEventListener('change', () => this.setDirection(els.direction.value));
    onModalClose('field-modal', () => { this.selected.clear(); if (onClosed) onClosed(); });
    window.addEventListener('keydown', (e) => this.key(e));
  }

  get isOpen() { return topModal() === 'field-modal'; }

  key(e) {
    if (!this.isOpen || e.ctrlKey || e.altKey || e.metaKey) return;
    const t = e.target;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT')) return;
    if ((e.key === 'Delete' || e.key === 'Backspace') && this.selected.size) {
      e.preventDefault();
      this.deleteSelected();
    } else if (e.key in ROLE_KEYS && this.selected.size) {
      e.preventDefault();
      this.changeRole(ROLE_KEYS[e.key]);
    }
  }

  select(id, extend) {
    if (id === null) this.selected.clear();
    else if (extend) { if (this.selected.has(id)) this.selected.delete(id); else this.selected.add(id); } else { this.selected = new Set([id]); }
    this.describeSelection();
    this.draw();
  }

  describeSelection() {
    const n = this.selected.size;
    if (!this.state) return;
    if (!n) { emit('status', 'No dot selected in the diagram editor.'); return; }
    if (n > 1) { emit('status', `${n} dots selected: 1, 2, R or A changes their team, Delete removes them.`); return; }
    const p = this.state.players.find((q) => this.selected.has(q.id));
    if (p) emit('status', `Selected ${ROLE_NAMES[p.role] || 'player'}${p.label ? ` ${p.label}` : ''}: 1, 2, R or A changes the team, Delete removes it.`);
  }

  // Shows the field state again after an edit made here, and tells the photo.
  async refresh(reply) {
    if (reply && Array.isArray(reply.players)) absorb({ players: reply.players });
    const r = await call('get_field_state');
    if (!isError(r)) await this.show(r);
    emit('field-edited');
  }

  async changeRole(role) {
    const ids = [...this.selected];
    const r = await call('change_player_role', ids, role);
    if (isError(r)) return;
    emit('status', `${ids.length === 1 ? 'The dot is' : `${ids.length} dots are`} now ${ROLE_NAMES[role]}.`);
    await this.refresh(r);
  }

  async deleteSelected() {
    const ids = [...this.selected];
    for (const id of ids) {
      const r = await call('delete_player', id);
      if (isError(r)) break;
      store.players = store.players.filter((p) => p.id !== id);
    }
    this.selected.clear();
    emit('players');
    emit('status', `${ids.length === 1 ? 'The dot was' : `${ids.length} dots were`} deleted.`);
    await this.refresh();
  }

  async open() {
    const r = await call('get_field_state');
    if (isError(r)) return r;
    openModal('field-modal');
    await this.show(r);
    return r;
  }

  show(r) {
    this.state = r;
    const ids = new Set(r.players.map((p) => p.id));
    for (const id of [...this.selected]) if (!ids.has(id)) this.selected.delete(id);
    this.els.direction.value = r.team_a_direction === 'right' ? 'right' : 'left';
    return new Promise((resolve) => {
      const img = new Image();
      img.onload = () => { this.img = img; this.draw(); resolve(); };
      img.onerror = () => { this.img = null; this.draw(); resolve(); };
      img.src = r.pitch_b64;
    });
  }

  // Field metres <-> pitch image pixels, as get_field_state describes them.
  fieldToPitch(x, y) {
    const s = this.state;
    return { x: s.margin + x * s.scale, y: s.margin + (s.pitch_h - y) * s.scale };
  }
  pitchToField(px, py) {
    const s = this.state;
    return { x: (px - s.margin) / s.scale, y: s.pitch_h - (py - s.margin) / s.scale };
  }
  // Pitch image pixels <-> canvas CSS pixels.
  toCanvas(p) { return { x: this.fit.ox + p.x * this.fit.s, y: this.fit.oy + p.y * this.fit.s }; }
  fromCanvas(c) { return { x: (c.x - this.fit.ox) / this.fit.s, y: (c.y - this.fit.oy) / this.fit.s }; }

  // Viewport coordinates of a field point (automation uses this too).
  fieldToClient(x, y) {
    const r = this.canvas.getBoundingClientRect();
    const c = this.toCanvas(this.fieldToPitch(x, y));
    return { x: r.left + c.x, y: r.top + c.y };
  }

  arrowSign(team) {
    const right = (this.state.team_a_direction || 'right') === 'right';
    const a = right ? 1 : -1;
    return team === 'a' ? a : -a;
  }

  arrowColour(team) {
    const name = team === 'a' ? store.settings.team_a : store.settings.team_b;
    return hexOf(name);
  }

  arrowPos(team) {
    if (this.drag && this.drag.kind === 'arrow' && this.drag.key === team) return { x: this.drag.fx, y: this.drag.fy };
    const a = this.state.arrows[team];
    return { x: a.cx, y: a.cy };
  }

  draw() {
    const c = this.canvas;
    const dpr = window.devicePixelRatio || 1;
    const w = c.clientWidth;
    const h = c.clientHeight;
    if (c.width !== Math.round(w * dpr) || c.height !== Math.round(h * dpr)) {
      c.width = Math.max(1, Math.round(w * dpr));
      c.height = Math.max(1, Math.round(h * dpr));
    }
    const ctx = this.ctx;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, w, h);
    if (!this.state || !this.img) return;
    const iw = this.state.pitch_img_w;
    const ih = this.state.pitch_img_h;
    const s = Math.min(w / iw, h / ih);
    this.fit = { s, ox: (w - iw * s) / 2, oy: (h - ih * s) / 2 };
    ctx.drawImage(this.img, this.fit.ox, this.fit.oy, iw * s, ih * s);

    const r = Math.max(7, DOT_R * s);
    const placed = this.placedDots();
    for (const { p, at, anchor, leader } of placed) {
      if (!leader) continue;
      const rr = p.role === 'ball' ? r * 0.62 : r;
      drawLeader(ctx, anchor, at, rr, { colour: '#323232', width: Math.max(1, rr / 8), spot: Math.max(2, rr / 5) });
    }
    for (const { p, at: pos } of placed) {
      const ball = p.role === 'ball';
      const rr = ball ? r * 0.62 : r;
      if (this.selected.has(p.id)) drawSelectionRing(ctx, pos.x, pos.y, rr + 6, { fill: 'rgba(47,125,91,0.25)', stroke: '#2f7d5b', width: 3 });
      ctx.beginPath();
      ctx.arc(pos.x, pos.y, rr, 0, Math.PI * 2);
      ctx.fillStyle = ball ? '#f5f5f5' : p.color_hex;
      ctx.fill();
      ctx.lineWidth = ball ? 3 : 2;
      ctx.strokeStyle = '#000';
      ctx.stroke();
      if (p.label && !ball) {
        ctx.font = `700 ${Math.max(10, Math.round(rr * 0.95))}px sans-serif`;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        ctx.lineWidth = 3;
        ctx.strokeStyle = '#000';
        ctx.strokeText(p.label, pos.x, pos.y + 1);
        ctx.fillStyle = '#fff';
        ctx.fillText(p.label, pos.x, pos.y + 1);
      }
    }
    for (const team of ['a', 'b']) this.drawArrow(ctx, team, s);
  }

  drawArrow(ctx, team, s) {
    const L = this.state.pitch_w;
    const len = 0.06 * L;
    const sign = this.arrowSign(team);
    const c = this.arrowPos(team);
    const from = this.toCanvas(this.fieldToPitch(c.x - (sign * len) / 2, c.y));
    const to = this.toCanvas(this.fieldToPitch(c.x + (sign * len) / 2, c.y));
    const width = Math.max(5, Math.round(0.06 * L) * s * 1.4);
    const head = Math.max(10, Math.hypot(to.x - from.x, to.y - from.y) * 0.35);
    const ang = Math.atan2(to.y - from.y, to.x - from.x);
    // A dark outline under the colour, as the exported diagram draws it: a
    // white team's arrow shows on the white pitch.
    const shaft = () => {
      ctx.beginPath();
      ctx.moveTo(from.x, from.y);
      ctx.lineTo(to.x - Math.cos(ang) * head * 0.5, to.y - Math.sin(ang) * head * 0.5);
    };
    const tip = () => {
      ctx.beginPath();
      ctx.moveTo(to.x, to.y);
      ctx.lineTo(to.x - head * Math.cos(ang - 0.45), to.y - head * Math.sin(ang - 0.45));
      ctx.lineTo(to.x - head * Math.cos(ang + 0.45), to.y - head * Math.sin(ang + 0.45));
      ctx.closePath();
    };
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.strokeStyle = '#000';
    ctx.lineWidth = width + 4;
    shaft();
    ctx.stroke();
    ctx.lineWidth = 4;
    tip();
    ctx.stroke();
    ctx.strokeStyle = this.arrowColour(team);
    ctx.fillStyle = ctx.strokeStyle;
    ctx.lineWidth = width;
    shaft();
    ctx.stroke();
    tip();
    ctx.fill();
    ctx.font = '600 12px sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'bottom';
    const mid = { x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 };
    ctx.lineWidth = 3;
    ctx.strokeStyle = 'rgba(255,255,255,0.9)';
    ctx.strokeText(team === 'a' ? 'Team A' : 'Team B', mid.x, mid.y - width);
    ctx.fillStyle = '#1f2a27';
    ctx.fillText(team === 'a' ? 'Team A' : 'Team B', mid.x, mid.y - width);
  }

  local(e) {
    const r = this.canvas.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  }

  // Each dot where it is drawn (canvas pixels): laid out apart as the
  // diagram lays them out, the one being dragged under the pointer.
  placedDots() {
    const s = this.state;
    const marks = s.players.map((p) => {
      const q = this.fieldToPitch(p.field_x, p.field_y);
      return { id: p.id, x: q.x, y: q.y, r: p.role === 'ball' ? BALL_R : DOT_R };
    });
    const bounds = [s.margin - BEYOND_LINES, s.margin - BEYOND_LINES,
      s.pitch_w * s.scale + 2 * BEYOND_LINES, s.pitch_h * s.scale + 2 * BEYOND_LINES];
    const laid = this.layout.place(marks, bounds);
    return s.players.map((p, i) => {
      const anchor = this.toCanvas(marks[i]);
      if (this.drag && this.drag.kind === 'player' && this.drag.key === p.id) {
        return { p, at: this.toCanvas(this.fieldToPitch(this.drag.fx, this.drag.fy)), anchor, leader: false };
      }
      return { p, at: this.toCanvas(laid[i]), anchor, leader: laid[i].leader };
    });
  }

  hit(c) {
    if (!this.state) return null;
    const r = Math.max(7, DOT_R * this.fit.s) + 3;
    const placed = this.placedDots();
    for (let i = placed.length - 1; i >= 0; i--) {
      const { p, at } = placed[i];
      if (Math.hypot(at.x - c.x, at.y - c.y) <= r) return { kind: 'player', key: p.id };
    }
    const L = this.state.pitch_w;
    for (const team of ['b', 'a']) {
      const a = this.state.arrows[team];
      const from = this.toCanvas(this.fieldToPitch(a.cx - 0.03 * L, a.cy));
      const to = this.toCanvas(this.fieldToPitch(a.cx + 0.03 * L, a.cy));
      const minx = Math.min(from.x, to.x) - 8;
      const maxx = Math.max(from.x, to.x) + 8;
      if (c.x >= minx && c.x <= maxx && Math.abs(c.y - from.y) <= 12) return { kind: 'arrow', key: team };
    }
    return null;
  }

  down(e) {
    // Any other button pressed during a drag ends it where the dot is.
    if (this.drag) { this.up(); return; }
    if (e.button !== 0) return;
    const c = this.local(e);
    const h = this.hit(c);
    if (!h) { if (this.selected.size) this.select(null); return; }
    this.canvas.setPointerCapture(e.pointerId);
    this.shiftDown = e.shiftKey;
    const f = this.pitchToField(...Object.values(this.fromCanvas(c)));
    // A dot drawn apart from its place is picked up where it is drawn.
    const drawn = h.kind === 'player' ? this.placedDots().find((q) => q.p.id === h.key) : null;
    const start = h.kind === 'arrow' ? this.arrowPos(h.key) : this.pitchToField(...Object.values(this.fromCanvas(drawn.at)));
    this.drag = { ...h, fx: start.x, fy: start.y, dx: start.x - f.x, dy: start.y - f.y, moved: false };
    this.canvas.style.cursor = 'grabbing';
  }

  move(e) {
    const c = this.local(e);
    if (!this.drag) {
      this.canvas.style.cursor = this.hit(c) ? 'grab' : 'default';
      return;
    }
    // A second button pressed with the first ends the drag.
    if (e.button > 0) { this.up(); return; }
    const f = this.pitchToField(...Object.values(this.fromCanvas(c)));
    this.drag.fx = f.x + this.drag.dx;
    this.drag.fy = f.y + this.drag.dy;
    this.drag.moved = true;
    this.draw();
  }

  async up() {
    const d = this.drag;
    if (!d) return;
    this.canvas.style.cursor = 'grab';
    if (!d.moved) {
      this.drag = null;
      // A click without a drag selects the dot.
      if (d.kind === 'player') this.select(d.key, this.shiftDown);
      return;
    }
    const L = this.state.pitch_w;
    const W = this.state.pitch_h;
    // Keep what the user sees on the pitch: the diagram clamps dots the same way.
    const x = clamp(d.fx, d.kind === 'player' ? 0.3 : 0, d.kind === 'player' ? L - 0.3 : L);
    const y = clamp(d.fy, d.kind === 'player' ? 0.3 : 0, d.kind === 'player' ? W - 0.3 : W);
    const fx = Math.round(x * 100) / 100;
    const fy = Math.round(y * 100) / 100;
    try {
      if (d.kind === 'player') {
        const r = await call('move_player_on_field', d.key, fx, fy);
        if (!isError(r)) {
          const p = this.state.players.find((q) => q.id === d.key);
          if (p) { p.field_x = fx; p.field_y = fy; }
          emit('field-edited');
        }
      } else {
        const r = await call('set_arrow_position', d.key, fx, fy);
        if (!isError(r)) this.state.arrows[d.key] = { cx: fx, cy: fy };
      }
    } finally {
      this.drag = null;
      this.draw();
    }
  }

  async reset() {
    const r = await call('reset_field_positions');
    if (isError(r)) return;
    await this.show(r);
    emit('field-edited');
    emit('status', 'Dots are back at their positions from the photo.');
  }

  async setDirection(dir) {
    const r = await call('update_settings', { team_a_direction: dir });
    if (isError(r)) return;
    store.settings.team_a_direction = dir;
    emit('settings-external', { team_a_direction: dir });
    const s = await call('get_field_state');
    if (!isError(s)) await this.show(s);
  }
}

function clamp(v, lo, hi) { return Math.min(hi, Math.max(lo, v)); }
