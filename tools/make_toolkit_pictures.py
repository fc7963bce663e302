# Draws the thumb-tack picture, the cursors, the gears and the splash pictures as RGBA PNGs:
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

# ---- The application cursors (hot spots as the program sets them) ----

BLACK, WHITE = (0, 0, 0), (255, 255, 255)

def arrow(px, w, h, tx, ty, s=1.0):
    # The pointer with its tip at (tx, ty), white on a black rim.
    pts = [(0, 0), (0, 12), (3, 9), (5.5, 14), (7.5, 13), (5, 8), (9, 8)]
    rim = [(-0.8, -1.6), (-0.8, 14.2), (2.8, 10.9), (5.2, 16), (9.2, 14.1), (6.6, 9.2), (11.4, 9.2)]
    shape(px, w, h, poly([(tx + x * s, ty + y * s) for x, y in rim]), BLACK)
    shape(px, w, h, poly([(tx + x * s, ty + y * s) for x, y in pts]), WHITE)

def plus(px, w, h, cx, cy, r, c):
    shape(px, w, h, lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= (r + 1) ** 2, BLACK)
    shape(px, w, h, lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r ** 2, c)
    shape(px, w, h, seg(cx - r * 0.6, cy, cx + r * 0.6, cy, 0.7), WHITE)
    shape(px, w, h, seg(cx, cy - r * 0.6, cx, cy + r * 0.6, 0.7), WHITE)

def lr_arrows(px, w, h, cx, cy, half, c_in, c_out):
    # A double arrow left-right centred at (cx, cy).
    for c, grow in ((c_out, 1.2), (c_in, 0)):
        shape(px, w, h, poly([(cx - half - grow, cy), (cx - half + 5 + grow, cy - 4.5 - grow), (cx - half + 5 + grow, cy + 4.5 + grow)]), c)
        shape(px, w, h, poly([(cx + half + grow, cy), (cx + half - 5 - grow, cy - 4.5 - grow), (cx + half - 5 - grow, cy + 4.5 + grow)]), c)
        shape(px, w, h, seg(cx - half + 4, cy, cx + half - 4, cy, 1.2 + grow), c)

def cursor(name, w, h, draw):
    px = canvas(w, h)
    draw(px, w, h)
    png(out + '/' + name, w, h, px)

# Scrub: a left-right double arrow through the hot spot (10, 8) with a bar.
cursor('Scrub Cursor.png', 21, 17, lambda px, w, h: (
    shape(px, w, h, seg(10, 1, 10, 15, 1.8), BLACK), shape(px, w, h, seg(10, 1.5, 10, 14.5, 0.8), WHITE),
    lr_arrows(px, w, h, 10, 8, 9.5, WHITE, BLACK)))
# Drop allowed: an arrow pointing up with its tip at (7, 0), a green plus.
cursor('Cursor_DropOK.png', 18, 20, lambda px, w, h: (
    shape(px, w, h, poly([(7, -0.5), (13.5, 7), (9.5, 7), (9.5, 12.5), (4.5, 12.5), (4.5, 7), (0.5, 7)]), BLACK),
    shape(px, w, h, poly([(7, 1.5), (11.5, 6), (8.5, 6), (8.5, 11.5), (5.5, 11.5), (5.5, 6), (2.5, 6)]), WHITE),
    plus(px, w, h, 13, 15, 3.5, (40, 160, 60))))
cursor('copyCursor.png', 20, 20, lambda px, w, h: (arrow(px, w, h, 4, 1), plus(px, w, h, 14.5, 14.5, 3.8, (40, 160, 60))))
def magnifier(px, w, h, sign):
    arrow(px, w, h, 4, 1, 0.8)
    shape(px, w, h, seg(16, 16, 19.5, 19.5, 2.0), BLACK)
    shape(px, w, h, lambda x, y: (x - 13) ** 2 + (y - 13) ** 2 <= 5.8 ** 2, BLACK)
    shape(px, w, h, lambda x, y: (x - 13) ** 2 + (y - 13) ** 2 <= 4.6 ** 2, WHITE)
    shape(px, w, h, seg(10.8, 13, 15.2, 13, 0.8), BLACK)
    if sign == '+': shape(px, w, h, seg(13, 10.8, 13, 15.2, 0.8), BLACK)
cursor('zoomInCursor.png', 21, 21, lambda px, w, h: magnifier(px, w, h, '+'))
cursor('zoomOutCursor.png', 21, 21, lambda px, w, h: magnifier(px, w, h, '-'))
def no_drop(px, w, h):
    arrow(px, w, h, 4, 1)
    ring = lambda x, y: 3.0 ** 2 <= (x - 14) ** 2 + (y - 14) ** 2 <= 5.2 ** 2
    shape(px, w, h, lambda x, y: (x - 14) ** 2 + (y - 14) ** 2 <= 5.8 ** 2, WHITE)
    shape(px, w, h, ring, (200, 30, 30))
    shape(px, w, h, seg(10.5, 17.5, 17.5, 10.5, 1.0), (200, 30, 30))
cursor('noDropCursor.png', 20, 20, no_drop)
# East-west resize: the double arrow, its hot spot at (4, 1) as the program sets it.
cursor('eastWestResizeCursor.png', 20, 9, lambda px, w, h: (
    shape(px, w, h, seg(10, 0, 10, 9, 1.5), BLACK), lr_arrows(px, w, h, 10, 4.5, 9, WHITE, BLACK)))
def lock_play(px, w, h):
    arrow(px, w, h, 4, 1, 0.8)
    shape(px, w, h, poly([(10, 9), (19, 13.5), (10, 18)]), BLACK)
    shape(px, w, h, poly([(11, 10.7), (17, 13.5), (11, 16.3)]), (80, 200, 80))
    shape(px, w, h, lambda x, y: 1.2 ** 2 <= (x - 5) ** 2 + (y - 15) ** 2 <= 2.4 ** 2 and y < 15.5, BLACK)
    shape(px, w, h, poly([(2, 15.5), (8, 15.5), (8, 20), (2, 20)]), (230, 190, 40))
cursor('Play_And_Lock13.png', 20, 21, lock_play)
def crosshair(px, w, h, add):
    for c, r in ((BLACK, 1.3), (WHITE, 0.5)):
        shape(px, w, h, seg(12, 0.5, 12, 9.5, r), c); shape(px, w, h, seg(12, 14.5, 12, 24.5, r), c)
        shape(px, w, h, seg(0.5, 12, 9.5, 12, r), c); shape(px, w, h, seg(14.5, 12, 24.5, 12, r), c)
    shape(px, w, h, lambda x, y: 3.2 ** 2 <= (x - 12.5) ** 2 + (y - 12.5) ** 2 <= 4.6 ** 2, BLACK)
    if add: plus(px, w, h, 20, 20, 3.8, (40, 160, 60))
cursor('ZLR_crosshair.png', 25, 25, lambda px, w, h: crosshair(px, w, h, False))
cursor('ZLR_crosshair_add.png', 25, 25, lambda px, w, h: crosshair(px, w, h, True))
def north_south(px, w, h):
    for c, grow in ((BLACK, 1.2), (WHITE, 0)):
        shape(px, w, h, poly([(7.5, 0.2 - grow), (12.5 + grow, 5.5), (2.5 - grow, 5.5)]), c)
        shape(px, w, h, poly([(7.5, 14.8 + grow), (12.5 + grow, 9.5), (2.5 - grow, 9.5)]), c)
        shape(px, w, h, seg(7.5, 4, 7.5, 11, 1.2 + grow), c)
cursor('northSouthArrowsCursor.png', 15, 15, north_south)

# ---- The gears of the scene list and the outputs editor ----

def gear(px, w, h, cx, cy, outer, inner, hole, teeth, c):
    def f(x, y):
        dx, dy = x - cx, y - cy
        r = math.hypot(dx, dy)
        if r <= hole: return False
        a = (math.atan2(dy, dx) / (2 * math.pi) * teeth) % 1.0
        return r <= (outer if a < 0.5 else inner)
    shape(px, w, h, f, c)

cursor('ZLR_Gear.png', 16, 16, lambda px, w, h: gear(px, w, h, 8, 8, 7.5, 5.6, 2.2, 8, (200, 200, 204)))
cursor('Gear.png', 10, 12, lambda px, w, h: gear(px, w, h, 5, 6, 4.9, 3.6, 1.4, 7, (200, 200, 204)))

# ---- The splash window ----

# bgImage, 600 x 360: the splash window's background, a dark blue-grey fall
# from top to bottom inside a rounded frame, clear outside the corners.
w, h = 600, 360
px = canvas(w, h)
R = 18
for y in range(h):
    t = y / (h - 1)
    c = (int(52 - 30 * t), int(58 - 32 * t), int(70 - 34 * t))
    for x in range(w):
        # Coverage of the rounded rectangle, 2 x 2 samples at the corners only.
        cx = min(max(x + 0.5, R), w - R)
        cy = min(max(y + 0.5, R), h - R)
        if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= (R - 1.5) ** 2:
            a = 1.0
        else:
            n = 0
            for i in range(2):
                for j in range(2):
                    sx, sy = x + 0.25 + 0.5 * i, y + 0.25 + 0.5 * j
                    qx, qy = min(max(sx, R), w - R), min(max(sy, R), h - R)
                    n += (sx - qx) ** 2 + (sy - qy) ** 2 <= R * R
            a = n / 4
        if a: blend(px, w, x, y, c, a)
# A thin light rim.
shape(px, w, h, lambda x, y: (lambda qx, qy: (R - 1.2) ** 2 <= (x - qx) ** 2 + (y - qy) ** 2 <= R ** 2 if (qx != x or qy != y) else (x < 1.2 or y < 1.2 or x > w - 1.2 or y > h - 1.2))(min(max(x, R), w - R), min(max(y, R), h - R)), (110, 118, 132), samples=2)
png(out + '/bgImage.png', w, h, px)

# SplashImage, 600 x 360: the emblem drawn over the background, a ring with
# a play triangle and three level bars beside it, on a clear picture.
px = canvas(w, h)
ORANGE, LIGHT = (236, 140, 40), (228, 230, 236)
shape(px, w, h, lambda x, y: 58 ** 2 <= (x - 230) ** 2 + (y - 170) ** 2 <= 70 ** 2, ORANGE, samples=2)
shape(px, w, h, poly([(208, 130), (274, 170), (208, 210)]), LIGHT, samples=2)
for i, bar in enumerate((70, 110, 90)):
    x0 = 330 + i * 34
    shape(px, w, h, poly([(x0, 240 - bar), (x0 + 22, 240 - bar), (x0 + 22, 240), (x0, 240)]), LIGHT if i != 1 else ORANGE, samples=2)
png(out + '/SplashImage.png', w, h, px)
