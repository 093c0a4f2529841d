// Marks drawn around dots on the photo and in the diagram editor: the ring
// of a selected dot, and the leader line of a dot drawn apart from the spot
// where its person stands.

// A ring of radius `r` around (x, y), filled faintly.
export function drawSelectionRing(ctx, x, y, r, { fill, stroke, width }) {
  ctx.beginPath();
  ctx.arc(x, y, r, 0, Math.PI * 2);
  ctx.fillStyle = fill;
  ctx.fill();
  ctx.lineWidth = width;
  ctx.strokeStyle = stroke;
  ctx.stroke();
}

// From the spot `from` to the rim of the dot of radius `r` at `to`, with a
// small mark on the spot.
export function drawLeader(ctx, from, to, r, { colour, width, spot, outline = null }) {
  const d = Math.hypot(to.x - from.x, to.y - from.y);
  if (d <= 0) return;
  ctx.beginPath();
  ctx.moveTo(from.x, from.y);
  ctx.lineTo(to.x - ((to.x - from.x) * r) / d, to.y - ((to.y - from.y) * r) / d);
  ctx.lineWidth = width;
  ctx.strokeStyle = colour;
  ctx.stroke();
  ctx.beginPath();
  ctx.arc(from.x, from.y, spot, 0, Math.PI * 2);
  ctx.fillStyle = colour;
  ctx.fill();
  if (outline) {
    ctx.lineWidth = 1;
    ctx.strokeStyle = outline;
    ctx.stroke();
  }
}
