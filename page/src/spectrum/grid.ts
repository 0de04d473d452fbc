// The grid lines and their labels, drawn once per size on a canvas of their own, and the two line
// helpers the view shares with it.
import { BOTTOM_LEVEL, labelY, plotArea, scales, TOP_LEVEL } from "./geometry";
import { FONT, GRID, LABEL } from "./palette";

/** The grid for a backing store of w × h at ratio r; null when the browser gives no context. */
export function gridLayer(w: number, h: number, r: number): HTMLCanvasElement | null {
  const layer = document.createElement("canvas");
  layer.width = w;
  layer.height = h;
  const ctx = layer.getContext("2d");
  if (ctx === null) return null;
  const { L, H } = plotArea(w, h, r);
  const { x, y } = scales(L, w - L, H);
  ctx.font = `${10 * r}px ${FONT}`;
  ctx.fillStyle = LABEL;
  ctx.strokeStyle = GRID;
  ctx.lineWidth = r;

  ctx.textAlign = "right";
  ctx.textBaseline = "middle";
  for (let v = TOP_LEVEL; v <= BOTTOM_LEVEL; v += 20) {
    hline(ctx, L, w, y(v));
    ctx.fillText(`-${v}`, L - 4 * r, labelY(y(v), H, r));
  }
  ctx.textBaseline = "hanging";
  for (let k = 1; k <= 6; k += 1) {
    const at = x(k * 1000);
    vline(ctx, at, 0, H);
    ctx.textAlign = k === 6 ? "right" : "center";
    ctx.fillText(`${k}k`, at, H + 3 * r);
  }
  return layer;
}

export function hline(ctx: CanvasRenderingContext2D, x0: number, x1: number, y: number): void {
  ctx.beginPath();
  ctx.moveTo(x0, y);
  ctx.lineTo(x1, y);
  ctx.stroke();
}

export function vline(ctx: CanvasRenderingContext2D, x: number, y0: number, y1: number): void {
  ctx.beginPath();
  ctx.moveTo(x, y0);
  ctx.lineTo(x, y1);
  ctx.stroke();
}
