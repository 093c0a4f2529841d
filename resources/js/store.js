// The page's own copy of the session as the application last reported it,
// with change notification. Modules read it and ask the bridge to change it.
const listeners = new Map();

export const store = {
  image: null,          // {width, height, filename, path}
  players: [],          // page player records
  landmarks: [],        // page landmark records
  options: [],          // landmark catalogue [{name, field_x, field_y}]
  pitchPolygon: null,   // [[x, y], ...] in image pixels
  ghostGrid: null,
  hasHomography: false,
  hasCalibration: false,
  settings: {},
  preview: null,        // diagram preview data URL
  selectedId: null,     // selected player id
  ghosts: [],
  prevOverlay: null,
  canUndo: false,
  canRedo: false,
  handEdited: false,   // players moved, added or deleted by hand since the last detection
  unsaved: false,       // changes since the session was opened or saved
  sessionPath: null,    // the session file the work is saved in, or null
};

export function on(topic, fn) {
  if (!listeners.has(topic)) listeners.set(topic, new Set());
  listeners.get(topic).add(fn);
}

export function emit(topic, detail) {
  for (const fn of listeners.get(topic) || []) fn(detail);
}

// Takes what a result reports about players, the diagram, the fit, the
// landmarks or the undo history and tells whoever shows it.
export function absorb(result) {
  if (!result || typeof result !== 'object') return;
  if (Array.isArray(result.players)) { store.players = result.players; emit('players'); }
  if ('landmarks' in result && Array.isArray(result.landmarks)) { store.landmarks = result.landmarks; emit('landmarks'); }
  if ('pitch_polygon' in result) { store.pitchPolygon = result.pitch_polygon; emit('overlay'); }
  if ('ghost_grid' in result) { store.ghostGrid = result.ghost_grid; emit('overlay'); }
  if (typeof result.spotgram_b64 === 'string') { store.preview = result.spotgram_b64; emit('preview'); }
  if ('can_undo' in result) { store.canUndo = !!result.can_undo; store.canRedo = !!result.can_redo; emit('history'); }
  if ('unsaved' in result || 'session_path' in result) {
    if ('unsaved' in result) store.unsaved = !!result.unsaved;
    if ('session_path' in result) store.sessionPath = result.session_path ?? null;
    emit('saved-state');
  }
}
