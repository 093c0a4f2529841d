// The large photo view: one canvas showing the photo with wheel zoom, pan
// (middle button, Space + drag, or dragging empty background) and fit, plus
// overlay layers drawn in screen space and a magnifier loupe for precise clicks.
const MIN_SCALE = 0.02;
const MAX_SCALE = 16;
const DRAG_THRESHOLD = 4;

export class PhotoView {
  constructor(canvas, loupe, onZoom) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.loupe = loupe;
    this.loupeCtx = loupe.getContext('2d');
    this.onZoom = onZoom || (() => {});
    this.img = null;
    this.scale = 1;
    this.tx = 0;
    this.ty = 0;
    this.fitted = true;
    this.layers = [];       // {draw(ctx, view), hit(pt, screen) -> handle|null}
    this.tool = null;       // {cursor, loupe, click(pt)}
    this.space = false;
    this.press = null;
    this.hover = null;
    this.frame = 0;

    new ResizeObserver(() => this.resize()).observe(canvas);
    canvas.addEventListener('pointerdown', (e) => this.down(e));
    canvas.addEventListener('pointermove', (e) => this.move(e));
    canvas.addEventListener('pointerup', (e) => this.up(e));
    canvas.addEventListener('pointercancel', () => this.cancel());
    canvas.addEventListener('pointerleave', () => { this.hover = null; this.hideLoupe(); });
    canvas.addEventListener('wheel', (e) => this.wheel(e), { passive: false });
    canvas.addEventListener('auxclick', (e) => e.preventDefault());
    canvas.addEventListener('contextmenu', (e) => e.preventDefault());
    window.addEventListener('keydown', (e) => {
      if (e.code === 'Space' && !isTyping(e)) { this.space = true; this.updateCursor(); e.preventDefault(); }
    });
    window.addEventListener('keyup', (e) => {
      if (e.code === 'Space') { this.space = false; this.updateCursor(); }
    });
    this.resize();
  }

  // ------------------------------------------------------------ image
  setImage(dataUrl) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => { this.img = img; this.fit(); resolve(); };
      img.onerror = () => reject(new Error('The photo could not be shown.'));
      img.src = dataUrl;
    });
  }

  clear() { this.img = null; this.redraw(); }

  // ------------------------------------------------------------ geometry
  get width() { return this.canvas.clientWidth; }
  get height() { return this.canvas.clientHeight; }

  toScreen(x, y) { return { x: x * this.scale + this.tx, y: y * this.scale + this.ty }; }
  toImage(sx, sy) { return { x: (sx - this.tx) / this.scale, y: (sy - this.ty) / this.scale }; }

  // Viewport (client) coordinates of an image point; used by automation too.
  imageToClient(x, y) {
    const r = this.canvas.getBoundingClientRect();
    const s = this.toScreen(x, y);
    return { x: r.left + s.x, y: r.top + s.y };
  }

  clientToImage(cx, cy) {
    const r = this.canvas.getBoundingClientRect();
    return this.toImage(cx - r.left, cy - r.top);
  }

  fit() {
    this.fitted = true;
    if (!this.img) { this.redraw(); return; }
    const pad = 24;
    const w = Math.max(1, this.width - 2 * pad);
    const h = Math.max(1, this.height - 2 * pad);
    this.scale = Math.min(w / this.img.naturalWidth, h / this.img.naturalHeight);
    this.tx = (this.width - this.img.naturalWidth * this.scale) / 2;
    this.ty = (this.height - this.img.naturalHeight * this.scale) / 2;
    this.onZoom(this.scale);
    this.redraw();
  }

  zoomAt(factor, sx, sy) {
    if (!this.img) return;
    const s = Math.min(MAX_SCALE, Math.max(MIN_SCALE, this.scale * factor));
    const p = this.toImage(sx, sy);
    this.scale = s;
    this.tx = sx - p.x * s;
    this.ty = sy - p.y * s;
    this.fitted = false;
    this.onZoom(this.scale);
    this.redraw();
  }

  zoomBy(factor) { this.zoomAt(factor, this.width / 2, this.height / 2); }

  resize() {
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(this.width * dpr));
    const h = Math.max(1, Math.round(this.height * dpr));
    if (this.canvas.width !== w || this.canvas.height !== h) {
      this.canvas.width = w;
      this.canvas.height = h;
    }
    if (this.fitted) this.fit(); else this.redraw();
  }

  // ------------------------------------------------------------ drawing
  // Layers draw in order; an `under` layer goes right above the photo.
  addLayer(layer, { under = false } = {}) {
    if (under) this.layers.unshift(layer); else this.layers.push(layer);
  }

  redraw() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => { this.frame = 0; this.draw(); });
  }

  draw() {
    const ctx = this.ctx;
    const dpr = window.devicePixelRatio || 1;
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, this.width, this.height);
    if (!this.img) return;
    ctx.save();
    ctx.imageSmoothingEnabled = this.scale < 2;
    ctx.imageSmoothingQuality = 'high';
    ctx.setTransform(dpr * this.scale, 0, 0, dpr * this.scale, dpr * this.tx, dpr * this.ty);
    ctx.drawImage(this.img, 0, 0);
    ctx.restore();
    for (const layer of this.layers) {
      ctx.save();
      layer.draw(ctx, this);
      ctx.restore();
    }
    if (this.hover && this.wantsLoupe()) this.drawLoupe(this.hover.x, this.hover.y);
    else this.hideLoupe();
  }

  // ------------------------------------------------------------ tools
  setTool(tool) {
    this.tool = tool;
    this.updateCursor();
    if (!tool || !tool.loupe) this.hideLoupe();
  }

  updateCursor() {
    let c = 'default';
    if (this.press && this.press.mode === 'pan') c = 'grabbing';
    else if (this.space) c = 'grab';
    else if (this.press && this.press.handle) c = 'move';
    else if (this.tool) c = this.tool.cursor || 'crosshair';
    else if (this.hoverHandle) c = 'pointer';
    this.canvas.style.cursor = c;
  }

  wantsLoupe() {
    if (!this.img) return false;
    if (this.press && this.press.handle && this.press.moved) return !!this.press.handle.loupe;
    return !!(this.tool && this.tool.loupe && !this.press);
  }

  hitTest(sx, sy) {
    const p = this.toImage(sx, sy);
    for (let i = this.layers.length - 1; i >= 0; i--) {
      const h = this.layers[i].hit && this.layers[i].hit(p, { x: sx, y: sy }, this);
      if (h) return h;
    }
    return null;
  }

  local(e) {
    const r = this.canvas.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  }

  down(e) {
    this.canvas.focus();
    const s = this.local(e);
    if (!this.img) return;
    // A second button during a drag ends the drag, as letting go would.
    if (this.press) { this.up(e); e.preventDefault(); return; }
    this.canvas.setPointerCapture(e.pointerId);
    if (e.button === 1 || (e.button === 0 && this.space)) {
      this.press = { mode: 'pan', start: s, tx: this.tx, ty: this.ty, moved: false, button: e.button };
    } else if (e.button === 0) {
      const handle = this.tool && this.tool.exclusive ? null : this.hitTest(s.x, s.y);
      if (handle) this.press = { mode: 'handle', handle, start: s, moved: false, button: 0 };
      else if (this.tool) this.press = { mode: 'tool', start: s, tx: this.tx, ty: this.ty, moved: false, button: 0 };
      else this.press = { mode: 'background', start: s, tx: this.tx, ty: this.ty, moved: false, button: 0 };
    } else {
      return;
    }
    e.preventDefault();
    this.updateCursor();
  }

  move(e) {
    const s = this.local(e);
    this.hover = s;
    const p = this.press;
    // A release that never reached us (it can happen with the middle button),
    // or another button pressed with the first: end the press here.
    const held = { 0: 1, 1: 4, 2: 2 };
    if (p && ((e.buttons & held[p.button]) === 0 || (e.button >= 0 && e.button !== p.button))) { this.up(e); return; }
    if (p) {
      const dx = s.x - p.start.x;
      const dy = s.y - p.start.y;
      if (!p.moved && Math.hypot(dx, dy) >= DRAG_THRESHOLD) p.moved = true;
      if (p.moved) {
        if (p.mode === 'pan' || p.mode === 'background' || p.mode === 'tool') {
          if (p.mode !== 'pan') p.mode = 'pan';
          this.tx = p.tx + dx;
          this.ty = p.ty + dy;
          this.fitted = false;
          this.updateCursor();
        } else if (p.mode === 'handle' && p.handle.drag) {
          p.handle.drag(this.toImage(s.x, s.y));
          this.updateCursor();
        }
      }
      this.redraw();
      return;
    }
    const h = this.img && !this.tool ? this.hitTest(s.x, s.y) : null;
    if (!!h !== !!this.hoverHandle) { this.hoverHandle = h; this.updateCursor(); }
    if (this.wantsLoupe()) this.redraw();
  }

  up(e) {
    const p = this.press;
    this.press = null;
    if (!p) return;
    if (this.canvas.hasPointerCapture(e.pointerId)) this.canvas.releasePointerCapture(e.pointerId);
    const s = this.local(e);
    const pt = this.toImage(s.x, s.y);
    if (p.mode === 'handle') {
      if (p.moved) { if (p.handle.drop) p.handle.drop(pt); } else if (p.handle.click) p.handle.click(pt);
    } else if (!p.moved) {
      if (p.mode === 'tool' && this.tool && this.tool.click) this.tool.click(pt);
      else if (p.mode === 'background' && this.onBackgroundClick) this.onBackgroundClick(pt);
    }
    this.updateCursor();
    this.redraw();
  }

  cancel() {
    const p = this.press;
    this.press = null;
    if (p && p.mode === 'handle' && p.handle.cancel) p.handle.cancel();
    this.updateCursor();
    this.redraw();
  }

  wheel(e) {
    e.preventDefault();
    if (!this.img) return;
    const s = this.local(e);
    const unit = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1;
    const factor = Math.exp(-e.deltaY * unit * 0.0015);
    this.zoomAt(factor, s.x, s.y);
  }

  // ------------------------------------------------------------ loupe
  drawLoupe(sx, sy) {
    const L = this.loupe;
    const size = L.width;
    const c = this.loupeCtx;
    const p = this.toImage(sx, sy);
    const zoom = Math.max(this.scale * 4, 2);  // screen pixels per image pixel in the loupe
    const half = size / 2 / zoom;
    c.save();
    c.fillStyle = '#000';
    c.fillRect(0, 0, size, size);
    c.imageSmoothingEnabled = false;
    c.drawImage(this.img, p.x - half, p.y - half, 2 * half, 2 * half, 0, 0, size, size);
    c.strokeStyle = 'rgba(255,255,255,.9)';
    c.lineWidth = 1;
    c.beginPath();
    c.moveTo(size / 2, 0); c.lineTo(size / 2, size / 2 - 6);
    c.moveTo(size / 2, size / 2 + 6); c.lineTo(size / 2, size);
    c.moveTo(0, size / 2); c.lineTo(size / 2 - 6, size / 2);
    c.moveTo(size / 2 + 6, size / 2); c.lineTo(size, size / 2);
    c.stroke();
    c.strokeStyle = '#ff4d4d';
    c.strokeRect(size / 2 - 2, size / 2 - 2, 4, 4);
    c.restore();
    const gap = 28;
    let left = sx + gap;
    let top = sy - size - gap;
    if (left + size > this.width) left = sx - size - gap;
    if (top < 0) top = sy + gap;
    L.style.left = `${left}px`;
    L.style.top = `${top}px`;
    L.hidden = false;
  }

  hideLoupe() { this.loupe.hidden = true; }
}

export function isTyping(e) {
  const t = e.target;
  return t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA' || t.isContentEditable);
}
