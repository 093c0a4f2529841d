// Match settings: team and referee colours from the palette (with swatches),
// players per team, referees, pitch size, enhancement and attack direction.
// Every change goes to the application through update_settings.
import { call, isError } from './bridge.js';
import { store, emit } from './store.js';

// The palette's colours as the diagrams draw them (RGB of the BGR values).
export const PALETTE = [
  ['red', '#dc2828'], ['orange', '#f0821e'], ['yellow', '#f0dc28'], ['green', '#3cb43c'],
  ['teal', '#28aab4'], ['blue', '#285adc'], ['purple', '#8c28b4'], ['pink', '#dc5ab4'],
  ['white', '#f0f0f0'], ['gray', '#a0a0a0'], ['black', '#1e1e1e'],
];
const HEX = new Map(PALETTE);
export function hexOf(name) { return HEX.get(name) || '#3cb43c'; }

// The palette's name for a dot colour: the nearest one (an assistant's
// bright yellow is "yellow"), or null for text that is no colour.
export function nameOfHex(hex) {
  const rgb = (h) => (/^#[0-9a-f]{6}$/i.test(h || '') ? [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16)) : null);
  const c = rgb(hex);
  if (!c) return null;
  let best = null;
  let bestD = Infinity;
  for (const [name, h] of PALETTE) {
    const d = rgb(h).reduce((sum, v, i) => sum + (v - c[i]) ** 2, 0);
    if (d < bestD) { best = name; bestD = d; }
  }
  return best;
}

const NUMERIC = new Set(['per_team', 'refs', 'pitch_w', 'pitch_h']);

export class Settings {
  constructor(form) {
    this.form = form;
    this.pending = Promise.resolve();  // the settings change on its way to the application
    for (const sel of form.querySelectorAll('select[data-palette]')) {
      if (sel.dataset.none) sel.append(new Option(sel.dataset.none, ''));
      for (const [name] of PALETTE) sel.append(new Option(name, name));
      const sw = document.createElement('span');
      sw.className = 'sw';
      sel.before(sw);
      sel.addEventListener('change', () => { sw.style.background = sel.value ? hexOf(sel.value) : 'transparent'; });
    }
    form.addEventListener('change', (ev) => this.changed(ev.target));
    form.addEventListener('submit', (ev) => ev.preventDefault());
  }

  async load() {
    const s = await call('get_settings');
    if (s && !isError(s)) this.show(s);
  }

  show(s) {
    const before = store.settings;
    store.settings = { ...s };
    for (const el of this.form.elements) {
      if (!el.name || !(el.name in s)) continue;
      if (el.type === 'checkbox') el.checked = !!s[el.name];
      else el.value = s[el.name] === null || s[el.name] === undefined ? '' : String(s[el.name]);
      el.dispatchEvent(new Event('change'));
    }
    emit('settings', { before, after: store.settings });
  }

  async changed(el) {
    if (!el.name) return;
    let value;
    if (el.type === 'checkbox') value = el.checked;
    else if (NUMERIC.has(el.name)) {
      value = Number(el.value);
      if (el.value === '' || !Number.isFinite(value)) { this.show(store.settings); return; }
    } else value = el.value;
    if (el.name === 'ref_color' && value === '') value = null;
    if (store.settings[el.name] === value) return;
    this.pending = this.update({ [el.name]: value }).catch(() => {});
    await this.pending;
  }

  // Resolves once a change just made has reached the application: a fit
  // asked for right after typing a new pitch size must use it.
  async settled() {
    const active = document.activeElement;
    if (active && this.form.contains(active)) active.blur();  // commits a value still being typed
    await this.pending;
  }

  async update(patch) {
    const before = store.settings;
    const r = await call('update_settings', patch);
    if (isError(r)) return r;
    // Read them back: the application clamps numbers to their ranges.
    await this.load();
    emit('status', 'Match settings updated. They are kept for the next time.');
    // What the change did to the photo: players sorted again, a new fit.
    emit('settings-updated', { before, after: store.settings, reply: r });
    return r;
  }
}
