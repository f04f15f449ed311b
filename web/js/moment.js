// SPDX-License-Identifier: MIT
// The moments that an address names (#t=), counted as the window counts
// them. Pure, so that web/tests/layout.test.mjs runs it in Node.js.

export const SAMPLE_RATE = 11025;  // the synthesizer's, as web_sample_rate() says
const PIECE_SAMPLES = 2 ** 31;  // the music starts over after this many samples

// The moment num / den seconds (BigInts) after the start, as the window has
// it then: its timer at floor(seconds * 1000) ms, as the 32-bit count that
// wraps, and the music at sample floor(seconds * 11025), the piece having
// started over every 2^31 samples. Counted in whole numbers, so that 1.005 s
// is 1005 ms. { ms (0 .. 2^32 - 1), sample, num, den }.
export function momentAt(num, den) {
  return { ms: Number(num * 1000n / den % 2n ** 32n),
           sample: Number(num * BigInt(SAMPLE_RATE) / den % BigInt(PIECE_SAMPLES)), num, den };
}

// The moment that an address's #t= names, in the forms that video sites
// take: seconds (90, 12.5), minutes and seconds or hours, minutes and
// seconds with colons (1:30, 1:02:03.5), or with units (90s, 1m30s,
// 1h2m3s, 2m), after an optional npt: (as in media fragments). The start
// for an address without #t=, null for a value that is no such time.
export function parseMoment(hash) {
  if (!hash.startsWith('#t=')) return momentAt(0n, 1n);
  const time = hash.slice(3).replace(/^npt:/, '');
  // [, hours, minutes, seconds]; with colons, minutes and seconds below 60
  // as two digits after an hour, seconds so after a minute.
  const parts = /^(?:(?:(\d+):(?=[0-5]\d:))?(\d+):(?=[0-5]\d(?:\.|$)))?(\d*(?:\.\d*)?)$/.exec(time) ||
                /^(?:(\d+)h)?(?:(\d+)m)?(?:(\d*(?:\.\d*)?)s)?$/i.exec(time);
  if (!parts || !/\d/.test(time)) return null;
  const [whole, fraction = ''] = (parts[3] || '0').split('.');
  const den = 10n ** BigInt(fraction.length);
  const minutes = BigInt(parts[1] || 0) * 60n + BigInt(parts[2] || 0);
  return momentAt((minutes * 60n + BigInt(whole || 0)) * den + BigInt(fraction || 0), den);
}

const gcd = (a, b) => (b ? gcd(b, a % b) : a);

// The moment ms milliseconds (a whole number, negative allowed) after
// `from`, in lowest terms; never before the start.
export function momentAfter(from, ms) {
  let num = from.num * 1000n + BigInt(ms) * from.den, den = from.den * 1000n;
  if (num < 0n) num = 0n;
  const g = gcd(num, den);
  return momentAt(num / g, den / g);
}

// Whole seconds of a moment.
const secondsOf = (moment) => moment.num / moment.den;

// m:ss, or h:mm:ss from an hour on, as video players show the time.
export function formatTime(moment) {
  const seconds = secondsOf(moment);
  const two = (n) => String(n).padStart(2, '0');
  const h = seconds / 3600n, m = seconds / 60n % 60n, s = seconds % 60n;
  return (h ? h + ':' + two(m) : String(m)) + ':' + two(s);
}

// The #t= value of a link to a moment: whole seconds, or to the
// millisecond (exact: #t=83.417) where `exact` asks for the very frame.
export function linkTime(moment, exact) {
  if (!exact) return String(secondsOf(moment));
  const ms = moment.num * 1000n / moment.den;
  const fraction = String(ms % 1000n).padStart(3, '0').replace(/0+$/, '');
  return String(ms / 1000n) + (fraction ? '.' + fraction : '');
}

// What an address asks for: { from, until } (until: the moment to pause
// at, or null), from #t=START or #t=START,END (START may be empty: the
// start), or else from ?t=START as video sites give it; null where the
// value is no such time or END is not after START. The start for an
// address without either.
export function parseLink(search, hash) {
  let value = null;
  if (hash.startsWith('#t=')) value = hash.slice(3);
  else value = new URLSearchParams(search).get('t');
  if (value === null) return { from: momentAt(0n, 1n), until: null };
  const [start, end, ...rest] = value.split(',');
  if (rest.length) return null;
  const from = start === '' && end !== undefined ? momentAt(0n, 1n) : parseMoment('#t=' + start);
  const until = end === undefined ? null : parseMoment('#t=' + end);
  if (!from || (end !== undefined && (!until || until.num * from.den <= from.num * until.den))) return null;
  return { from, until };
}
