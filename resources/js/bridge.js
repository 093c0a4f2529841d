// The page bridge: every call to the application goes through call().
// Results that carry {"error": ...} are shown to the user and handed back;
// a call that fails outright is shown too and rethrown, never swallowed.
import { toast } from './modals.js';
import { absorb } from './store.js';

const BUSY_TEXT = {
  select_image: 'Opening photo…',
  load_image: 'Opening photo…',
  compute_user_homography: 'Fitting the pitch and finding players…',
  redetect_with_landmarks: 'Finding players…',
  auto_find_landmarks: 'Looking for pitch points…',
  find_pitch: 'Looking for the pitch and finding players…',
  export_pdf: 'Exporting PDF…',
  open_session: 'Opening session…',
  undo: 'Undoing…',
  redo: 'Redoing…',
  save_session: 'Saving session…',
  save_session_as: 'Saving session…',
  reset_session: 'Clearing session…',
  select_video: 'Opening video…',
  save_captured_frame: 'Saving the frame…',
  auto_capture_frames: (start, interval, count) => `Capturing ${count} frame${count === 1 ? '' : 's'} from the video…`,
  export_sequence: (fps) => `Rendering the animation at ${fps} fps…`,
  follow_players: 'Finding the players on this frame…',
  update_settings: (patch) => (patch && ['team_a', 'team_b', 'per_team', 'ref_color', 'refs', 'pitch_w', 'pitch_h'].some((k) => k in patch)
    ? 'Applying the match settings…' : null),
};

// Edits of players by hand, which "Detect again" would replace.
const HAND_EDITS = new Set(['move_player', 'add_player', 'delete_player', 'move_player_on_field',
  'change_player_role']);
// Told of every reply that reports the undo history (an edit, undo, redo, a
// new photo) with its operation and whether it edited players by hand.
const editListeners = new Set();
export function onEdit(fn) { editListeners.add(fn); }

let busyCount = 0;
const busyOps = [];
const listeners = new Set();

let busySince = 0;
let busyTimer = 0;

// The latest long call names the work; after a few seconds the time spent
// is shown too, so that long work visibly goes on.
function showBusyText() {
  const text = document.getElementById('busy-text');
  if (!text || !busyOps.length) return;
  const secs = Math.floor((Date.now() - busySince) / 1000);
  text.textContent = busyOps[busyOps.length - 1].text + (secs >= 3 ? ` ${secs} s` : '');
}

function setBusy(op, delta) {
  if (delta > 0) busyOps.push(op);
  else busyOps.splice(busyOps.lastIndexOf(op), 1);
  busyCount += delta;
  if (busyCount > 0 && !busyTimer) {
    busySince = Date.now();
    busyTimer = setInterval(showBusyText, 1000);
  } else if (busyCount === 0 && busyTimer) {
    clearInterval(busyTimer);
    busyTimer = 0;
  }
  const el = document.getElementById('busy');
  if (el) {
    el.hidden = busyCount === 0;
    showBusyText();
  }
  for (const fn of listeners) fn(busyCount > 0);
}

// What the busy note says while the call runs, or null for a quick call.
function busyText(op, args) {
  const t = BUSY_TEXT[op];
  if (t === undefined) return null;
  return (typeof t === 'function' ? t(...args) : t) || null;
}

export function onBusyChange(fn) { listeners.add(fn); }
export function isBusy() { return busyCount > 0; }

export function isError(result) {
  return result !== null && typeof result === 'object' && !Array.isArray(result) && 'error' in result;
}

// Errors the user caused on purpose are not alarms.
const QUIET_ERRORS = new Set(['cancelled']);

export async function call(op, ...args) {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.spotgram;
  if (!handler) {
    const msg = 'The page is not connected to Spotgrammer (open it through the application).';
    toast(msg, 'error');
    throw new Error(msg);
  }
  const text = busyText(op, args);
  const long = text !== null;
  const busy = long ? { op, text } : null;
  if (long) setBusy(busy, +1);
  try {
    let reply;
    try {
      reply = await handler.postMessage(JSON.stringify({ op, args }));
    } catch (e) {
      const msg = (e && e.message) || String(e);
      toast(`“${op}” failed: ${msg}`, 'error');
      const err = new Error(msg);
      err.shown = true;
      throw err;
    }
    const result = typeof reply === 'string' ? JSON.parse(reply) : reply;
    // A call that did its work may still report what went wrong on the way:
    // edits that did not reach the disk, files it could not use.
    const problem = result && typeof result === 'object' && !isError(result)
      ? (result.save_error || result.warning) : null;
    if (problem) toast(String(problem), 'error');
    if (isError(result) && !QUIET_ERRORS.has(result.error)) toast(String(result.error), 'error');
    else if (result && typeof result === 'object' && 'can_undo' in result) {
      // The back end says what undo and redo can do now, and whether there
      // is unsaved work; the page never guesses.
      absorb({ can_undo: result.can_undo, can_redo: result.can_redo, ...('unsaved' in result ? { unsaved: result.unsaved } : {}) });
      for (const fn of editListeners) fn(op, HAND_EDITS.has(op));
    }
    return result;
  } finally {
    if (long) setBusy(busy, -1);
  }
}

// Calls whose result is only wanted when it is not an error.
export async function callOk(op, ...args) {
  const r = await call(op, ...args);
  return isError(r) ? null : r;
}

// Last resort: anything that escapes a handler is shown, not lost.
window.addEventListener('unhandledrejection', (ev) => {
  const e = ev.reason;
  if (e && e.shown) { ev.preventDefault(); return; }
  toast(`Something went wrong: ${(e && e.message) || e}`, 'error');
});
window.addEventListener('error', (ev) => {
  toast(`Something went wrong: ${ev.message}`, 'error');
});
