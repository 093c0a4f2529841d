// Dots drawn apart where they would overlap. The rule is the application's
// (lay_out_dots), the one the diagram, the PDF and the animation use, so the
// photo and the diagram editor show what the exports show. The page asks
// whenever the dots or their size on screen change and draws the last answer
// meanwhile.
import { call, isError } from './bridge.js';

export class DotLayout {
  // onChange: called when a new layout has arrived (redraw).
  constructor(onChange) {
    this.onChange = onChange;
    this.key = '';       // of the marks the current layout is for
    this.placed = [];    // [{x, y, leader}] in the order of those marks
    this.ids = [];
    this.asked = '';     // key of the request in flight
    this.pending = null; // marks waiting for the request in flight to end
  }

  // marks: [{id, x, y, r}] in one coordinate frame; bounds: [x, y, w, h] or
  // null. Returns [{x, y, leader}] for the marks: the layout when it is known,
  // else where it last placed the same ids (or the marks themselves).
  place(marks, bounds = null) {
    const key = JSON.stringify([marks.map((m) => [m.id, round(m.x), round(m.y), round(m.r)]), bounds]);
    if (key !== this.key) this.ask(key, marks, bounds);
    if (key === this.key) return this.placed;
    const last = new Map(this.ids.map((id, i) => [id, this.placed[i]]));
    return marks.map((m) => {
      const q = last.get(m.id);
      return q && Math.hypot(q.x - m.x, q.y - m.y) < 6 * m.r ? q : { x: m.x, y: m.y, leader: false };
    });
  }

  ask(key, marks, bounds) {
    if (this.asked === key) return;
    if (this.asked) { this.pending = { key, marks, bounds }; return; }
    this.asked = key;
    call('lay_out_dots', marks.map((m) => [m.x, m.y, m.r]), bounds).then((r) => {
      if (!isError(r) && Array.isArray(r.placed)) {
        this.key = key;
        this.ids = marks.map((m) => m.id);
        this.placed = r.placed.map(([x, y, leader]) => ({ x, y, leader: !!leader }));
        this.onChange();
      }
    }, () => {}).finally(() => {
      this.asked = '';
      const next = this.pending;
      this.pending = null;
      if (next && next.key !== this.key) this.ask(next.key, next.marks, next.bounds);
    });
  }
}

const round = (v) => Math.round(v * 100) / 100;
