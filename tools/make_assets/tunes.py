"""The two tunes, written out as General MIDI files.

HI_Lili_Hi_Lo.Mid: a gentle flute tune in F over harp arpeggios and a soft
warm pad, 4/4, one tempo; a single-track (format 0) file. It ends, the ring of
its last chord included, by 53 s: the show stops it at 55 s.

Krumpelvaxen_Hambo.mid: a hambo in D for fiddle, accordion and bass, 3/4,
a conductor track with a ritardando over the last two bars (format 1).
"""

import mido

TPB = 480  # ticks per quarter note

_STEPS = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}

# GM programs, counted from 0.
# The pad is a synth pad rather than a string ensemble: it sounds as soft, and costs the
# synthesizer about half as much while it plays under the start of the show.
FLUTE, HARP, PAD = 73, 46, 89
FIDDLE, ACCORDION, BASS = 40, 21, 32


def pitch(name):
    """'C4' is 60; accidentals '#' and 'b' follow the letter."""
    step = _STEPS[name[0]]
    rest = name[1:]
    while rest and rest[0] in "#b":
        step += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + step


def _ticks(beats):
    return int(round(beats * TPB))


class Part:
    """Collects timed events (in beats) for one channel."""

    def __init__(self, channel, program, name):
        self.channel = channel
        self.events = []  # (tick, order, message)
        self.name = name
        self._off = {}  # note -> index in events of its pending note_off
        self.add(0, mido.Message("program_change", channel=channel, program=program), 1)

    def add(self, beat, msg, order):
        self.events.append((_ticks(beat), order, msg))

    def note(self, beat, beats, note, velocity, gate=0.9):
        n = pitch(note) if isinstance(note, str) else note
        start = _ticks(beat)
        # A note still sounding from earlier is cut where the same note
        # starts again, so its note_off cannot silence the new one.
        k = self._off.get(n)
        if k is not None and self.events[k][0] > start:
            self.events[k] = (start,) + self.events[k][1:]
        self.add(beat, mido.Message("note_on", channel=self.channel, note=n, velocity=velocity), 3)
        self._off[n] = len(self.events)
        self.add(beat + beats * gate, mido.Message("note_off", channel=self.channel, note=n, velocity=0), 2)

    def phrase(self, beat, notes, velocity, gate=0.9, accent=None):
        """Plays (name, beats) pairs one after the other; name None is a rest.
        accent(beat) may adjust the velocity. Returns the beat after them."""
        for name, beats in notes:
            if name is not None:
                v = velocity + (accent(beat) if accent else 0)
                self.note(beat, beats, name, v, gate)
            beat += beats
        return beat


def _track(events, end_beat, name=None):
    """Turns timed events into a track with delta times and an End of Track."""
    track = mido.MidiTrack()
    if name:
        track.append(mido.MetaMessage("track_name", name=name, time=0))
    now = 0
    for tick, _, msg in sorted(events, key=lambda e: (e[0], e[1])):
        track.append(msg.copy(time=tick - now))
        now = tick
    track.append(mido.MetaMessage("end_of_track", time=max(0, _ticks(end_beat) - now)))
    return track


def _seq(s):
    """'C5:1.5 A4:.5 r:1' -> [('C5', 1.5), ('A4', 0.5), (None, 1.0)]"""
    out = []
    for item in s.split():
        n, b = item.split(":")
        out.append((None if n == "r" else n, float(b)))
    return out


# --- The gentle tune ------------------------------------------------------

LILI_TEMPO = 88
# Beats left after the last chord is let go, for the harp and the pad to die
# away (about a second); a player stops at the end of the file.
LILI_RING = 1.5

_CHORDS = {
    "F": ("F", ["F", "A", "C"]),
    "Dm": ("D", ["D", "F", "A"]),
    "Bb": ("Bb", ["Bb", "D", "F"]),
    "C": ("C", ["C", "E", "G"]),
    "Am": ("A", ["A", "C", "E"]),
    "Gm": ("G", ["G", "Bb", "D"]),
}


def _pc(name):
    return pitch(name + "0") % 12


def _bass(root):
    p = 36 + _pc(root)
    return p + 12 if p < 41 else p


def _pad_voicing(tones):
    """Close triad between F3 and G4."""
    return sorted(53 + (_pc(t) - 53) % 12 for t in tones)


LILI_BARS = [
    # intro
    ["F"], ["C"],
    # first strain
    ["F"], ["Dm"], ["Bb"], ["C"], ["F"], ["Am"], ["Bb", "C"], ["F"],
    # second strain
    ["Dm"], ["Bb"], ["F"], ["C"], ["Dm"], ["Bb"], ["Gm", "C"], ["F"],
    # close
    ["F"],
]

LILI_MELODY = _seq(
    # first strain
    "C5:1.5 A4:.5 F4:1 A4:1  D5:2 C5:1 A4:1  Bb4:1.5 C5:.5 D5:1 F5:1  E5:3 C5:1 "
    "F5:1.5 E5:.5 D5:1 C5:1  E5:1.5 D5:.5 C5:1 A4:1  Bb4:1 D5:1 C5:1 G4:1  F4:3 C5:1 "
    # second strain
    "A4:1 D5:1 F5:1.5 E5:.5  D5:2 Bb4:1 D5:1  C5:1.5 A4:.5 C5:1 F5:1  G5:2 E5:1 C5:1 "
    "F5:1.5 E5:.5 D5:1 A4:1  Bb4:1 D5:1 F5:1 D5:1  D5:1 Bb4:1 C5:1 E5:1  A4:1 C5:1 F5:6"
)


def hi_lili():
    bar = 4
    melody = Part(0, FLUTE, "Flute")
    harp = Part(1, HARP, "Harp")
    pad = Part(2, PAD, "Pad")

    def swell(beat):
        # A little louder on the first beat of each bar and at the top of
        # the second strain.
        return (6 if beat % bar == 0 else 0) + (6 if 12 * bar <= beat < 15 * bar else 0)

    melody.phrase(2 * bar, LILI_MELODY, 76, gate=0.94, accent=swell)

    for b, chords in enumerate(LILI_BARS):
        start = b * bar
        last = b == len(LILI_BARS) - 1
        span = bar / len(chords)
        for k, name in enumerate(chords):
            root, tones = _CHORDS[name]
            lo = _bass(root)
            third = lo + 12 + (_pc(tones[1]) - _pc(root)) % 12
            fifth = lo + 7
            t0 = start + k * span
            if last:
                # Final chord rolled upwards and left to ring.
                for j, p in enumerate([lo, fifth, lo + 12, third, fifth + 12]):
                    harp.note(t0 + j * 0.12, bar - j * 0.12, p, 58 - 2 * j, gate=1.0)
            else:
                figure = [lo, fifth, lo + 12, third, fifth + 12, third, lo + 12, fifth]
                for j, p in enumerate(figure[: int(span * 2)]):
                    harp.note(t0 + j * 0.5, 0.5, p, 56 if j == 0 else 46, gate=1.6)
            for p in _pad_voicing(tones):
                pad.note(t0, span, p, 40, gate=1.0 if last else 0.98)

    end = len(LILI_BARS) * bar + LILI_RING
    conductor = [
        (0, 0, mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(LILI_TEMPO))),
        (0, 0, mido.MetaMessage("time_signature", numerator=4, denominator=4)),
        (0, 0, mido.MetaMessage("key_signature", key="F")),
    ]
    events = conductor + melody.events + harp.events + pad.events
    mid = mido.MidiFile(type=0, ticks_per_beat=TPB)
    mid.tracks.append(_track(events, end, "HI Lili Hi Lo"))
    return mid


# --- The hambo ------------------------------------------------------------

HAMBO_TEMPO = 132

_HAMBO_CHORDS = {
    "D": ("D2", ["A3", "D4", "F#4"]),
    "A": ("A2", ["A3", "C#4", "E4"]),
    "G": ("G2", ["G3", "B3", "D4"]),
    "Em": ("E2", ["G3", "B3", "E4"]),
}

_A_CHORDS = [["D"], ["D"], ["A"], ["A"], ["D"], ["G"], ["A"], ["D"]]
_B_CHORDS = [["G"], ["D"], ["A"], ["D"], ["G"], ["D"], ["Em", "Em", "A"], ["D"]]

HAMBO_BARS = [["D"]] + _A_CHORDS + _B_CHORDS + _A_CHORDS  # one bar of vamp first

_A_TUNE = (
    "A4:.75 F#4:.25 A4:.5 D5:.5 F#5:.5 D5:.5  F#5:.75 G5:.25 A5:.5 F#5:.5 D5:1 "
    "C#5:.75 E5:.25 A5:.5 G5:.5 F#5:.5 E5:.5  E5:.5 C#5:.5 A4:1 A4:.5 B4:.5 "
    "D5:.75 F#5:.25 A5:.5 F#5:.5 D5:.5 F#5:.5  G5:.75 F#5:.25 E5:.5 D5:.5 B4:1 "
    "A4:.5 C#5:.5 E5:.75 G5:.25 F#5:.5 E5:.5 "
)
_B_TUNE = (
    "B4:.75 D5:.25 G5:.5 B5:.5 A5:.5 G5:.5  F#5:.75 A5:.25 F#5:.5 D5:.5 A4:1 "
    "C#5:.5 E5:.5 A5:.75 G5:.25 F#5:.5 E5:.5  F#5:.5 D5:.5 A4:.5 F#4:.5 A4:1 "
    "G4:.5 B4:.5 D5:.75 E5:.25 D5:.5 B4:.5  A4:.5 D5:.5 F#5:.75 G5:.25 A5:1 "
    "G5:.75 F#5:.25 E5:.5 B4:.5 C#5:.5 E5:.5  D5:1.5 A4:.5 B4:.5 C#5:.5 "
)

HAMBO_TUNE = _seq(
    "r:3 "
    + _A_TUNE + "D5:1 F#4:.5 A4:.5 D5:1 "
    + _B_TUNE
    + _A_TUNE + "F#5:.5 E5:.5 D5:2"
)


def hambo():
    bar = 3
    fiddle = Part(0, FIDDLE, "Fiddle")
    accordion = Part(1, ACCORDION, "Accordion")
    bass = Part(2, BASS, "Bass")

    def lilt(beat):
        # Hambo lilt: a strong first beat, a lighter lift on the third.
        pos = beat % bar
        return 14 if pos == 0 else 6 if pos == 2 else 0

    fiddle.phrase(0, HAMBO_TUNE, 84, gate=0.82, accent=lilt)

    previous, moved = None, False
    for b, chords in enumerate(HAMBO_BARS):
        start = b * bar
        beat_chords = chords if len(chords) == 3 else chords * 3
        root, _ = _HAMBO_CHORDS[beat_chords[0]]
        low = pitch(root)
        if b == len(HAMBO_BARS) - 1:
            bass.note(start, bar, low, 96, gate=0.95)
            for p in _HAMBO_CHORDS[beat_chords[0]][1]:
                accordion.note(start, bar, p, 78, gate=0.95)
            break
        # The same chord again: the bass moves to the fifth, then back.
        moved = beat_chords[0] == previous and not moved
        if moved:
            low += 7
        previous = beat_chords[0]
        bass.note(start, 1, low, 96, gate=0.8)
        for beat in (1, 2):
            for p in _HAMBO_CHORDS[beat_chords[beat]][1]:
                accordion.note(start + beat, 1, p, 72 if beat == 1 else 64, gate=0.5)

    n = len(HAMBO_BARS)
    conductor = [
        (0, 0, mido.MetaMessage("time_signature", numerator=3, denominator=4)),
        (0, 0, mido.MetaMessage("key_signature", key="D")),
        (0, 0, mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(HAMBO_TEMPO))),
    ]
    # Ritardando into the last chord.
    for beat, bpm in (((n - 2) * bar, 122), ((n - 2) * bar + 2, 112), ((n - 1) * bar, 100), ((n - 1) * bar + 1, 88)):
        conductor.append((_ticks(beat), 0, mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(bpm))))

    end = n * bar + 0.5
    mid = mido.MidiFile(type=1, ticks_per_beat=TPB)
    mid.tracks.append(_track(conductor, end, "Krumpelvaxen Hambo"))
    for part in (fiddle, accordion, bass):
        mid.tracks.append(_track(part.events, end, part.name))
    return mid
