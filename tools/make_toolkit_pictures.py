# Draws the thumb-tack picture and the contextual-menu cursor as RGBA PNGs:
#   python3 tools/make_toolkit_pictures.py resources
import math, struct, sys, zlib

def png(path, w, h, px):
    raw = b''.join(b'\x00' + bytes(px[y*w*4:(y+1)*w*4]) for y in range(h))
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    open(path, 'wb').write(data)

def canvas(w, h): return [0] * (w * h * 4)

def blend(px, w, x, y, c, a):
    if not (0 <= x < w and 0 <= y < len(px) // (4 * w)): return
    i = (y * w + x) * 4
    da = px[i+3] / 255.0
    oa = a + da * (1 - a)
    for k in range(3):
        px[i+k] = int(round((c[k] * a + px[i+k] * da * (1 - a)) / oa)) if oa > 0 else 0
    px[i+3] = int(round(oa * 255))

def shape(px, w, h, inside, c, samples=4):
    for y in range(h):
        for x in range(w):
            n = sum(inside(x + (i + 0.5) / samples, y + (j + 0.5) / samples) for i in range(samples) for j in range(samples))
            if n: blend(px, w, x, y, c, n / samples**2)

def seg(ax, ay, bx, by, r):
    def f(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0, min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= r * r
    return f

def poly(pts):
    def f(x, y):
        inside = False
        for i in range(len(pts)):
            (x1, y1), (x2, y2) = pts[i], pts[i - 1]
            if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1): inside = not inside
        return inside
    return f

out = sys.argv[1]
# Thumb tack, 32 x 32: a round head with a collar, the pin leaning down to the left.
w = h = 32
px = canvas(w, h)
grey = (70, 70, 74)
shape(px, w, h, seg(12, 20, 4, 28, 1.2), (150, 150, 155))
shape(px, w, h, poly([(10, 14), (18, 22), (15, 25), (7, 17)]), grey)
shape(px, w, h, seg(13, 19, 21, 11, 3.2), grey)
shape(px, w, h, lambda x, y: (x - 22) ** 2 + (y - 10) ** 2 <= 7.5 ** 2, grey)
shape(px, w, h, lambda x, y: (x - 20) ** 2 + (y - 8) ** 2 <= 2.5 ** 2, (120, 120, 126))
png(out + '/Thumb_Tack.png', w, h, px)

# Contextual-menu cursor, 24 x 24: the arrow with a small menu at its lower right. Hot spot (1, 1).
w = h = 24
px = canvas(w, h)
arrow = [(1, 1), (1, 17), (5, 13), (8, 20), (10, 19), (7, 12), (12, 12)]
grow = [(0, -0.5), (0, 19.5), (4.8, 14.8), (7.6, 21.6), (11.6, 19.8), (8.8, 13.2), (14.5, 13.2)]
shape(px, w, h, poly(grow), (0, 0, 0))
shape(px, w, h, poly(arrow), (255, 255, 255))
shape(px, w, h, poly([(13, 11), (23, 11), (23, 23), (13, 23)]), (0, 0, 0))
shape(px, w, h, poly([(14, 12), (22, 12), (22, 22), (14, 22)]), (255, 255, 255))
for yy in (14.5, 17, 19.5):
    shape(px, w, h, seg(15.5, yy, 20.5, yy, 0.6), (0, 0, 0))
png(out + '/ContextualMenuCursor.png', w, h, px)
