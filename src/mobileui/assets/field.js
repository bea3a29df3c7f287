// Dot field of the home screen.
//
// The canvas is covered by a grid of dots, 64 columns wide. Each frame the
// drawing primitives (ball, stars, wave, rings) raise per-dot targets, the
// brightest request of the frame winning, and every dot's opacity, radius and
// colour then ease towards its target. The phases show the connection state:
//
//   "connecting": appear -> move_to -> checking -> result -> "returning" -+
//                   ^---------------------- next star --------------------+
//   "connected":  "wave" -> "hold"     ("hold" at once with the decoration)
//   "stopping":   "disc"               (rings contracting towards the ball)
//   otherwise:    "resetting" -> "idle"  ("idle" at once after connecting)
//
// With the seasonal decoration on, stars are drawn as ghost poses from the
// decoration pack and, once connected, the pack's creature animation plays
// behind the dots and lifts the dots it touches.
//
// Everything lives inside one closure so that the constants do not collide
// with names of the page script, which shares this script element.
const PelloraField = (() => {
  "use strict";

  const COLUMNS = 64;
  const CENTRE_COLUMN = COLUMNS / 2;
  const MAX_PIXEL_RATIO = 2;
  const TAU = Math.PI * 2;

  // Per-dot channels, in this order, for both current and target values:
  // opacity, radius in pixels, then red, green and blue.
  const OPACITY = 0;
  const RADIUS = 1;
  const COLOUR = 2;
  const CHANNELS = 5;

  // Frame pacing: milliseconds between drawn frames, step limits in seconds.
  const ACTIVE_FRAME_MS = 16;
  const RESTING_FRAME_MS = 100;
  const MAX_STEP = 0.05;
  const FIRST_STEP = 0.016;

  // Share of the remaining distance covered per drawn frame.
  const DOT_EASE = 0.12;
  const BALL_COLOUR_EASE = 0.06;
  const FADED_OPACITY = 0.005;
  const MIN_DOT_RADIUS = 0.1;

  // Dot radii are given in units; a cell is 10.5 units wide.
  const UNITS_PER_CELL = 10.5;

  const YELLOW = [255, 220, 60];
  const BLUE = [100, 200, 255];
  const PALE_CYAN = [219, 251, 255];
  const GREY = [130, 130, 130];
  const WHITE = [255, 255, 255];

  // The ball: a solid core, a glow that fades out over 1.6 cells and a faint
  // halo 4 cells wide. When deformed it stretches towards the given angle and
  // flattens behind.
  const BALL_CORE = 8;
  const BALL_GLOW = 9.6;
  const BALL_HALO = 4;
  const BALL_OPACITY = 0.86;
  const BALL_DOT_RADIUS = 2.1;
  const BALL_GLOW_SHRINK = 0.35;
  const BALL_HALO_OPACITY = 0.1;
  const BALL_MIN_OPACITY = 0.01;
  const BALL_STRETCH = 0.65;
  const BALL_FLATTEN = 0.95;

  // Stars: point radii grow with the star's opacity from 40 % to 100 %.
  const STAR_SCALE = 1.35;
  const STAR_BASE_SIZE = 0.4;
  const STAR_GROWTH = 0.6;
  const FAILED_STAR_OPACITY = 0.3;
  const STAR_MIN_DISTANCE = 0.32;
  const STAR_DISTANCE_SPREAD = 0.18;
  const STAR_MARGIN = 6;

  // Examining a star (seconds and shares).
  const APPEAR_TIME = 0.8;
  const APPEAR_OVERSHOOT = 1.70158;
  const MOVE_TIME = 1.2;
  const LEAN_MIN = 0.15;
  const LEAN_SPREAD = 0.1;
  const MOVE_WOBBLE_RATE = 2.5;
  const MOVE_WOBBLE = 1.5;
  const MOVE_DEFORMATION = 0.7;
  const CHECK_TIME = 1;
  const CHECK_PULSE_RATE = 7;
  const CHECK_PULSE = 0.15;
  const RESULT_TIME = 0.8;
  const RESULT_FADE = 0.7;
  const RETURN_TIME = 1;
  const RETURN_OVERSHOOT = 0.04;
  const RETURN_SETTLE_AT = 0.75;
  const RETURN_WOBBLE_RATE = 2.2;
  const RETURN_DEFORMATION = 0.35;
  const RESET_TIME = 0.8;

  // The connected wave: a white band running out from the centre.
  const WAVE_SPEED = 0.625;
  const WAVE_REACH = 0.65;
  const WAVE_HALF_WIDTH = 2.5;
  const WAVE_GAIN = 1.4;
  const WAVE_DOT_RADIUS = 2.2;
  const WAVE_SWELL = 3.6;
  const WAVE_END = 1.8;

  // The stopping rings: three rings contracting for 0.8 s, then standing.
  const RING_COUNT = 3;
  const RING_TIME = 0.8;
  const RING_OPACITY = 0.4;
  const RING_DOT_RADIUS = 2.2;
  const RING_DOT_SPACING = 1.4;

  // Ghosts of the decoration: five poses at five poses a second; a failed
  // ghost waits, fades and rises 12 rows over its 2.4-second departure.
  const GHOST_POSES = 5;
  const GHOST_POSE_RATE = 5;
  const DEPART_DELAY = 0.45;
  const DEPART_FADE = 1.95;
  const DEPART_LIFE = 2.4;
  const DEPART_RISE = 12;

  // The creature animation: 96 frames at 24 frames a second, eight frames of
  // 360 x 640 pixels on each of the twelve pages (4 columns, 2 rows), and a
  // mask of 64 x 114 cells per frame.
  const CREATURE_FPS = 24;
  const CREATURE_DELAY = 0.35;
  const CREATURE_FRAMES = 96;
  const CREATURE_OPACITY = 0.82;
  const PAGE_COUNT = 12;
  const FRAMES_PER_PAGE = 8;
  const PAGE_COLUMNS = 4;
  const FRAME_WIDTH = 360;
  const FRAME_HEIGHT = 640;
  const MASK_COLUMNS = 64;
  const MASK_ROWS = 114;
  const MASK_FRAME_CELLS = MASK_COLUMNS * MASK_ROWS;

  // Contact with the creature: dots near the centre feel mask cells within
  // two cells, follow the bump with a rate of 9 per second, sway and lift.
  const CONTACT_REACH = 10.5;
  const BUMP_SPAN = 2;
  const BUMP_FALLOFF = 3;
  const CONTACT_RATE = 9;
  const SWAY_RATE = 10;
  const SWAY_PER_COLUMN = 0.12;
  const SWAY_PER_ROW = 0.08;
  const SWAY = 0.38;
  const LIFT = 1.25;

  const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
  const easeOutCubic = (x) => 1 - (1 - x) ** 3;
  const easeInOutCubic = (x) => (x < 0.5 ? 4 * x ** 3 : 1 - (2 - 2 * x) ** 3 / 2);

  // Rises from 0, overshoots above 1 and settles at 1.
  const easeOutBack = (x) =>
    1 + (APPEAR_OVERSHOOT + 1) * (x - 1) ** 3 + APPEAR_OVERSHOOT * (x - 1) ** 2;

  // Base64 text to bytes; text that is not Base64 gives no bytes.
  function decodeBase64(text) {
    let binary;
    try {
      binary = atob(text);
    } catch {
      return new Uint8Array(0);
    }
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // The five ghost poses of the pack's first ghost, each a list of points in
  // the star-table form, or null when the pack does not carry them so.
  function ghostPoses(ghostFrames) {
    const poses = Array.isArray(ghostFrames) ? ghostFrames[0] : null;
    if (!Array.isArray(poses) || poses.length < GHOST_POSES) return null;
    const isPose = (pose) => Array.isArray(pose) && pose.every(Array.isArray);
    return poses.every(isPose) ? poses : null;
  }

  class PelloraField {
    constructor(canvas) {
      this.canvas = canvas;
      this.context = canvas.getContext("2d", { alpha: false });
      this.tables = STAR_TABLES;

      this.state = "idle";
      this.phase = "idle";
      this.sub = "appear";
      this.stars = [];
      this.starIndex = 0;
      this.clock = 0; // total running time
      this.timer = 0; // time since the last phase or step change
      this.wave = 0;
      this.disc = 0;
      this.colour = YELLOW.slice();
      this.targetColour = YELLOW;

      this.pack = null;
      this.ghosts = null;
      this.pages = new Map(); // page index -> { image, ready }
      this.mask = null;
      this.halloween = false;
      this.connectedTime = 0;
      this.visible = true;
      this.lastFrame = null;
      this.lastStyle = null; // fill colour of the previous dot in this frame

      this.width = -1;
      this.height = -1;
      this.ratio = 1;
      this.resize();
      this.ball = this.centre();

      new ResizeObserver(() => this.resize()).observe(canvas);
      // A window resize also covers a change of the device pixel ratio.
      window.addEventListener("resize", () => this.resize());
      // The frame loop does not run while the document is hidden; the next
      // frame after it comes back must not count the pause.
      document.addEventListener("visibilitychange", () => {
        this.lastFrame = null;
      });
      // The next frame is requested first, so that a failing frame cannot
      // stop the animation for good.
      const loop = (now) => {
        requestAnimationFrame(loop);
        this.frame(now);
      };
      requestAnimationFrame(loop);
    }

    setState(state) {
      if (state === this.state) return;
      const previous = this.state;
      this.state = state;
      this.timer = 0;
      switch (state) {
        case "connecting":
          this.phase = "connecting";
          this.sub = "appear";
          this.stars = [];
          this.starIndex = 0;
          this.targetColour = YELLOW;
          break;
        case "connected":
          this.phase = this.halloween ? "hold" : "wave";
          this.wave = 0;
          this.connectedTime = 0;
          this.targetColour = BLUE;
          this.markExaminedStarSuccessful();
          break;
        case "stopping":
          this.phase = "disc";
          this.disc = 0;
          this.targetColour = YELLOW;
          break;
        default:
          this.phase = previous === "connecting" ? "idle" : "resetting";
          this.stars = [];
          this.targetColour = YELLOW;
      }
    }

    setPack(pack) {
      this.pack = pack;
      this.ghosts = ghostPoses(pack.ghostFrames);
      const mask = decodeBase64(pack.mask);
      this.mask = mask.length === CREATURE_FRAMES * MASK_FRAME_CELLS ? mask : null;
      this.pages.clear();
      this.loadPage(0);
    }

    // Grid ------------------------------------------------------------------

    resize() {
      const { width, height } = this.canvas.getBoundingClientRect();
      const ratio = Math.min(window.devicePixelRatio || 1, MAX_PIXEL_RATIO);
      if (width === this.width && height === this.height && ratio === this.ratio) return;
      this.buildGrid(width, height, ratio);
    }

    // Sizes the backing store and reallocates every dot channel to zero.
    buildGrid(width, height, ratio) {
      this.width = width;
      this.height = height;
      this.ratio = ratio;
      this.canvas.width = Math.round(width * ratio);
      this.canvas.height = Math.round(height * ratio);
      this.cell = width / COLUMNS;
      this.rows = width > 0 && height > 0 ? Math.floor(height / this.cell) + 2 : 0;
      const dots = COLUMNS * this.rows;
      this.values = new Float32Array(dots * CHANNELS);
      this.targets = new Float32Array(dots * CHANNELS);
      this.contact = new Float32Array(dots);
    }

    centre() {
      return { col: CENTRE_COLUMN, row: this.rows / 2 };
    }

    unit() {
      return this.cell / UNITS_PER_CELL;
    }

    // Frame loop --------------------------------------------------------------

    frame(now) {
      if (!this.visible || document.hidden || this.rows === 0) {
        this.lastFrame = null;
        return;
      }
      const interval = this.isActive() ? ACTIVE_FRAME_MS : RESTING_FRAME_MS;
      if (this.lastFrame !== null && now - this.lastFrame < interval) return;
      const dt = this.lastFrame === null ? FIRST_STEP : Math.min(MAX_STEP, (now - this.lastFrame) / 1000);
      this.lastFrame = now;

      this.clock += dt;
      this.timer += dt;
      this.targets.fill(0);
      for (let i = 0; i < 3; i++) {
        this.colour[i] += (this.targetColour[i] - this.colour[i]) * BALL_COLOUR_EASE;
      }
      this.step(dt);
      this.paint(dt);
    }

    isActive() {
      const resting = this.phase === "idle" || this.phase === "hold";
      return !resting || (this.halloween && this.pack !== null);
    }

    step(dt) {
      switch (this.phase) {
        case "connecting":
          this.stepConnecting(dt);
          break;
        case "returning":
          this.stepReturning();
          break;
        case "disc":
          this.stepRings(dt);
          break;
        default:
          this.stepSettled(dt);
      }
    }

    enterPhase(phase) {
      this.phase = phase;
      this.timer = 0;
    }

    enterStep(sub) {
      this.sub = sub;
      this.timer = 0;
    }

    // Phases ------------------------------------------------------------------

    // "idle", "hold", "wave" and "resetting": the ball rests in the centre.
    stepSettled(dt) {
      this.drawBallAtCentre();
      if (this.phase === "resetting" && this.timer > RESET_TIME) this.enterPhase("idle");
      if (this.phase === "wave") this.stepWave(dt);
      this.drawCheckedStars();
    }

    stepWave(dt) {
      this.wave += WAVE_SPEED * dt;
      const { col: cc, row: rr } = this.centre();
      const front = this.wave * Math.max(COLUMNS, this.rows) * WAVE_REACH;
      const unit = this.unit();
      for (let row = 0; row < this.rows; row++) {
        for (let col = 0; col < COLUMNS; col++) {
          const offset = Math.abs(Math.hypot(col - cc, row - rr) - front);
          if (offset > WAVE_HALF_WIDTH) continue;
          const k = 1 - offset / WAVE_HALF_WIDTH;
          this.dot(col, row, WHITE, Math.min(1, WAVE_GAIN * k), (WAVE_DOT_RADIUS + WAVE_SWELL * k) * unit);
        }
      }
      if (this.wave > WAVE_END) this.enterPhase("hold");
    }

    stepConnecting(dt) {
      if (this.starIndex >= this.stars.length) this.stars.push(this.newStar());
      const star = this.stars[this.starIndex];
      switch (this.sub) {
        case "appear":
          this.stepAppear(star, dt);
          break;
        case "move_to":
          this.stepMoveTo(star);
          break;
        case "checking":
          this.stepChecking(star);
          break;
        default:
          this.stepResult(star);
      }
    }

    stepAppear(star, dt) {
      star.progress = Math.min(1, star.progress + dt / APPEAR_TIME);
      star.opacity = easeOutBack(star.progress);
      this.drawBallAtCentre();
      this.drawCheckedStars();
      this.drawStar(star, this.tables.BIG, PALE_CYAN, star.opacity);
      if (star.progress >= 1) this.enterStep("move_to");
    }

    // The ball leans part of the way towards the star, trembling and
    // stretched towards it.
    stepMoveTo(star) {
      const m = Math.min(1, this.timer / MOVE_TIME);
      const centre = this.centre();
      const lean = (LEAN_MIN + Math.random() * LEAN_SPREAD) * easeInOutCubic(m);
      const angle = Math.atan2(star.row - centre.row, star.col - centre.col);
      const wobble = Math.sin(MOVE_WOBBLE_RATE * this.timer) * MOVE_WOBBLE * (1 - m);
      this.ball.col = centre.col + (star.col - centre.col) * lean - Math.sin(angle) * wobble;
      this.ball.row = centre.row + (star.row - centre.row) * lean + Math.cos(angle) * wobble;
      this.drawBall(this.ball, angle, MOVE_DEFORMATION * Math.sin(m * Math.PI));
      this.drawCheckedStars();
      this.drawStar(star, this.tables.BIG, PALE_CYAN, star.opacity);
      if (m >= 1) this.enterStep("checking");
    }

    stepChecking(star) {
      this.drawBall(this.ball);
      this.drawCheckedStars();
      const pulse = 1 + CHECK_PULSE * Math.sin(CHECK_PULSE_RATE * this.timer);
      this.drawStar(star, this.tables.BIG, PALE_CYAN, star.opacity * pulse);
      if (this.timer >= CHECK_TIME) {
        star.checked = true;
        this.enterStep("result");
      }
    }

    stepResult(star) {
      this.drawBall(this.ball);
      this.drawCheckedStars();
      if (!this.halloween) {
        const opacity = 1 - RESULT_FADE * Math.min(1, this.timer / RESULT_TIME);
        this.drawStar(star, this.tables.BIG, GREY, opacity);
      }
      if (this.timer >= RESULT_TIME) {
        this.starIndex += 1;
        this.enterPhase("returning");
      }
    }

    // The ball snaps back to the centre with a small overshoot, trembling
    // across its way and stretched towards the centre.
    stepReturning() {
      const m = Math.min(1, this.timer / RETURN_TIME);
      const pull =
        m < RETURN_SETTLE_AT
          ? (1 + RETURN_OVERSHOOT) * easeOutCubic(m / RETURN_SETTLE_AT)
          : 1 + RETURN_OVERSHOOT * (1 - easeOutCubic((m - RETURN_SETTLE_AT) / (1 - RETURN_SETTLE_AT)));
      const centre = this.centre();
      const dx = centre.col - this.ball.col;
      const dy = centre.row - this.ball.row;
      const angle = Math.atan2(dy, dx);
      const wobble = Math.sin(RETURN_WOBBLE_RATE * this.timer) * (1 - m);
      this.ball.col += dx * pull - Math.sin(angle) * wobble;
      this.ball.row += dy * pull + Math.cos(angle) * wobble;
      this.drawBall(this.ball, angle, RETURN_DEFORMATION * Math.sin(m * Math.PI));
      this.drawCheckedStars();
      if (m >= 1) {
        this.sub = "appear";
        this.enterPhase("connecting");
      }
    }

    stepRings(dt) {
      this.disc += dt;
      this.drawBallAtCentre();
      const { col: cc, row: rr } = this.centre();
      const m = Math.min(1, this.disc / RING_TIME);
      const reach = Math.hypot(COLUMNS, this.rows) / 2;
      const dotRadius = RING_DOT_RADIUS * this.unit();
      for (let k = 0; k < RING_COUNT; k++) {
        const p = (m + k / RING_COUNT) % 1;
        const radius = (1 - p) * reach;
        const opacity = RING_OPACITY * (1 - p);
        const step = RING_DOT_SPACING / Math.max(radius, 1);
        for (let a = 0; a < TAU; a += step) {
          this.dot(cc + Math.cos(a) * radius, rr + Math.sin(a) * radius, WHITE, opacity, dotRadius);
        }
      }
    }

    // Stars -------------------------------------------------------------------

    newStar() {
      const angle = Math.random() * TAU;
      const span = Math.min(COLUMNS, this.rows);
      const distance = (STAR_MIN_DISTANCE + Math.random() * STAR_DISTANCE_SPREAD) * span;
      const centre = this.centre();
      return {
        col: clamp(Math.round(centre.col + Math.cos(angle) * distance), STAR_MARGIN, COLUMNS - STAR_MARGIN),
        row: clamp(Math.round(centre.row + Math.sin(angle) * distance), STAR_MARGIN, this.rows - STAR_MARGIN),
        progress: 0,
        opacity: 0,
        result: "fail",
        checked: false,
        departure: null,
      };
    }

    markExaminedStarSuccessful() {
      const star = this.stars[this.starIndex];
      if (!star) return;
      star.checked = true;
      star.result = "success";
      star.opacity = 1;
    }

    drawCheckedStars() {
      for (const star of this.stars) {
        if (!star.checked) continue;
        if (this.halloween) {
          this.drawCheckedGhost(star);
        } else if (star.result === "success") {
          this.drawStar(star, this.tables.BIG, BLUE, star.opacity);
        } else {
          this.drawStar(star, this.tables.BIG, GREY, FAILED_STAR_OPACITY);
          this.drawStar(star, this.tables.SMALL, GREY, FAILED_STAR_OPACITY);
        }
      }
    }

    // A successful ghost stays blue; a failed one drifts upwards and fades.
    drawCheckedGhost(star) {
      if (star.result === "success") {
        this.drawStar(star, this.tables.BIG, BLUE, 1);
        return;
      }
      if (star.departure === null) star.departure = this.clock;
      const age = this.clock - star.departure;
      const fade = (1 - clamp((age - DEPART_DELAY) / DEPART_FADE, 0, 1)) ** 2;
      if (age >= DEPART_LIFE || fade <= 0) return;
      const rise = Math.round(DEPART_RISE * Math.min(age / DEPART_LIFE, 1));
      this.drawStar(star, this.tables.BIG, PALE_CYAN, fade, age, rise);
    }

    // Draws a star from a table of [column, row, radius, opacity] points; in
    // decoration mode the table is replaced by the ghost pose for the age.
    drawStar(star, table, colour, alpha, age = this.clock, rise = 0) {
      let points = table;
      let growth = alpha;
      if (this.halloween) {
        if (!this.ghosts) return;
        points = this.ghosts[Math.floor(Math.max(0, age) * GHOST_POSE_RATE) % GHOST_POSES];
        growth = Math.max(0, alpha);
      }
      const size = (growth * STAR_GROWTH + STAR_BASE_SIZE) * this.unit() * STAR_SCALE;
      for (const [x, y, radius, opacity] of points) {
        this.dot(star.col + x, star.row + y - rise, colour, Math.min(1, opacity * alpha), radius * size);
      }
    }

    // Dots and the ball ---------------------------------------------------------

    // Raises one dot's target; the brightest request of a frame wins.
    dot(col, row, colour, opacity, radius) {
      col = Math.round(col);
      row = Math.round(row);
      if (col < 0 || col >= COLUMNS || row < 0 || row >= this.rows) return;
      const base = (row * COLUMNS + col) * CHANNELS;
      const targets = this.targets;
      if (opacity <= targets[base + OPACITY]) return;
      targets[base + OPACITY] = opacity;
      targets[base + RADIUS] = radius;
      for (let i = 0; i < 3; i++) targets[base + COLOUR + i] = colour[i];
    }

    drawBallAtCentre() {
      this.ball = this.centre();
      this.drawBall(this.ball);
    }

    drawBall(position, angle = 0, deformation = 0) {
      const unit = this.unit();
      const reach = BALL_GLOW + BALL_HALO;
      const directionCol = Math.cos(angle);
      const directionRow = Math.sin(angle);
      const firstRow = Math.max(0, Math.floor(position.row - reach));
      const lastRow = Math.min(this.rows - 1, Math.ceil(position.row + reach));
      const firstCol = Math.max(0, Math.floor(position.col - reach));
      const lastCol = Math.min(COLUMNS - 1, Math.ceil(position.col + reach));
      for (let row = firstRow; row <= lastRow; row++) {
        for (let col = firstCol; col <= lastCol; col++) {
          const dx = col - position.col;
          const dy = row - position.row;
          let d = Math.hypot(dx, dy);
          if (deformation > 0 && d > 0) {
            const a = (dx * directionCol + dy * directionRow) / d;
            d *= a > 0 ? 1 - a * deformation * BALL_STRETCH : 1 - a * deformation * BALL_FLATTEN;
          }
          this.drawBallCell(col, row, d, unit);
        }
      }
    }

    drawBallCell(col, row, d, unit) {
      let opacity;
      let radius;
      if (d <= BALL_CORE) {
        opacity = BALL_OPACITY;
        radius = BALL_DOT_RADIUS * unit;
      } else if (d <= BALL_GLOW) {
        const k = (d - BALL_CORE) / (BALL_GLOW - BALL_CORE);
        opacity = BALL_OPACITY * (1 - k);
        radius = BALL_DOT_RADIUS * (1 - BALL_GLOW_SHRINK * k) * unit;
      } else {
        const k = (d - BALL_GLOW) / BALL_HALO;
        opacity = BALL_HALO_OPACITY * (1 - k);
        radius = (1 - k) * unit;
      }
      if (opacity > BALL_MIN_OPACITY) this.dot(col, row, this.colour, opacity, radius);
    }

    // Painting ----------------------------------------------------------------

    paint(dt) {
      const context = this.context;
      context.setTransform(this.ratio, 0, 0, this.ratio, 0, 0);
      context.fillStyle = "#000";
      context.fillRect(0, 0, this.width, this.height);
      const creature = this.drawCreature(dt);
      this.drawDots(dt, creature);
    }

    // Draws the creature frame for the connected time, if it is decoded, and
    // returns where it lies ({ frame, top, height }), or null.
    drawCreature(dt) {
      if (!this.halloween || !this.pack || this.state !== "connected") return null;
      this.connectedTime += dt;
      const frame = Math.floor((this.connectedTime - CREATURE_DELAY) * CREATURE_FPS);
      if (frame < 0 || frame >= CREATURE_FRAMES) return null;
      const pageIndex = Math.floor(frame / FRAMES_PER_PAGE);
      this.loadPage(pageIndex);
      this.loadPage(pageIndex + 1);
      const page = this.pages.get(pageIndex);
      if (!page || !page.ready) return null;

      const height = (this.width * FRAME_HEIGHT) / FRAME_WIDTH;
      const top = (this.height - height) / 2;
      const sourceX = (frame % PAGE_COLUMNS) * FRAME_WIDTH;
      const sourceY = Math.floor((frame % FRAMES_PER_PAGE) / PAGE_COLUMNS) * FRAME_HEIGHT;
      const context = this.context;
      context.globalAlpha = CREATURE_OPACITY;
      context.drawImage(page.image, sourceX, sourceY, FRAME_WIDTH, FRAME_HEIGHT, 0, top, this.width, height);
      context.globalAlpha = 1;
      return { frame, top, height };
    }

    // Starts decoding page i unless it is cached, then keeps only the pages
    // next to it, so that at most three decoded pages are held.
    loadPage(i) {
      if (!this.pack || i < 0 || i >= Math.min(PAGE_COUNT, this.pack.pages.length)) return;
      if (!this.pages.has(i)) {
        const image = new Image();
        const page = { image, ready: false };
        image.src = "data:image/webp;base64," + this.pack.pages[i];
        image.decode().then(
          () => {
            page.ready = true;
          },
          () => {} // an undecodable page stays absent
        );
        this.pages.set(i, page);
      }
      for (const index of this.pages.keys()) {
        if (Math.abs(index - i) > 1) this.pages.delete(index);
      }
    }

    // Eases every dot towards its target, lets it follow the creature's touch
    // and paints it.
    drawDots(dt, creature) {
      const follow = 1 - Math.exp(-CONTACT_RATE * dt);
      this.lastStyle = null;
      for (let row = 0; row < this.rows; row++) {
        for (let col = 0; col < COLUMNS; col++) {
          const index = row * COLUMNS + col;
          this.easeDot(index * CHANNELS);
          const bump = creature ? this.maskBump(creature, col, row) : 0;
          this.contact[index] += (bump - this.contact[index]) * follow;
          this.paintDot(index, col, row);
        }
      }
      this.context.globalAlpha = 1;
    }

    easeDot(base) {
      const values = this.values;
      const targets = this.targets;
      for (let c = base; c < base + CHANNELS; c++) values[c] += (targets[c] - values[c]) * DOT_EASE;
      // In decoration mode a dot that has faded out is cleared completely.
      if (this.halloween && targets[base + OPACITY] === 0 && values[base + OPACITY] < FADED_OPACITY) {
        values.fill(0, base, base + CHANNELS);
      }
    }

    // A touched dot sways sideways and is lifted by its contact.
    paintDot(index, col, row) {
      const base = index * CHANNELS;
      const values = this.values;
      const opacity = values[base + OPACITY];
      const radius = values[base + RADIUS];
      if (opacity <= FADED_OPACITY || radius <= MIN_DOT_RADIUS) return;
      const cell = this.cell;
      const contact = this.contact[index];
      const sway = Math.sin(SWAY_RATE * this.clock + SWAY_PER_COLUMN * col + SWAY_PER_ROW * row);
      const x = (col + 0.5) * cell + sway * SWAY * contact * cell;
      const y = (row + 0.5) * cell - contact * LIFT * cell;
      const red = Math.round(values[base + COLOUR]);
      const green = Math.round(values[base + COLOUR + 1]);
      const blue = Math.round(values[base + COLOUR + 2]);
      const context = this.context;
      // Parsing a colour is the costly part of a dot, and neighbouring dots
      // mostly share one; the opacity goes through the global alpha instead.
      const style = `rgb(${red},${green},${blue})`;
      if (style !== this.lastStyle) {
        context.fillStyle = style;
        this.lastStyle = style;
      }
      context.globalAlpha = Math.min(1, opacity);
      context.beginPath();
      context.arc(x, y, radius, 0, TAU);
      context.fill();
    }

    // How strongly the creature touches the dot: 1 on a covered mask cell,
    // falling off with the distance to the nearest covered cell within reach.
    maskBump(creature, col, row) {
      if (!this.mask) return 0;
      if (Math.hypot(col - CENTRE_COLUMN, row - this.rows / 2) > CONTACT_REACH) return 0;
      const share = ((row + 0.5) * this.cell - creature.top) / creature.height;
      if (share < 0 || share >= 1) return 0;
      const maskCol = Math.floor((((col + 0.5) * this.cell) / this.width) * MASK_COLUMNS);
      const maskRow = Math.floor(share * MASK_ROWS);
      const frameStart = creature.frame * MASK_FRAME_CELLS;
      let bump = 0;
      for (let dy = -BUMP_SPAN; dy <= BUMP_SPAN; dy++) {
        const r = maskRow + dy;
        if (r < 0 || r >= MASK_ROWS) continue;
        for (let dx = -BUMP_SPAN; dx <= BUMP_SPAN; dx++) {
          const c = maskCol + dx;
          if (c < 0 || c >= MASK_COLUMNS || !this.mask[frameStart + r * MASK_COLUMNS + c]) continue;
          bump = Math.max(bump, 1 - Math.hypot(dx, dy) / BUMP_FALLOFF);
        }
      }
      return bump;
    }
  }

  return PelloraField;
})();
