"""Walks an x64 stack in a dump, a frame at a time, as Windows' own unwinder
does: with the unwind codes of the function holding the address (the
module's exception directory, in its unstripped copy), and the stack's
bytes from the dump. Where a frame's module is unknown, or its unwind data
or stack bytes are missing, the rest of the stack is scanned for values
that point into a known module's code, which finds the callers of most
frames but may also name stale return addresses; each frame says which way
it was found.

Only the prolog's codes are undone; an address inside an epilog is unwound
as if the epilog had not begun, which can mislead the first frame only."""
import struct

from symbols import NotPe

PUSH_NONVOL, ALLOC_LARGE, ALLOC_SMALL, SET_FPREG = 0, 1, 2, 3
SAVE_NONVOL, SAVE_NONVOL_FAR, SAVE_XMM128, SAVE_XMM128_FAR = 4, 5, 8, 9
PUSH_MACHFRAME = 10
CHAIN_INFO = 0x4
RSP = 4
# More frames than any real stack of this program has; a walk stops there.
MOST_FRAMES = 256
MOST_CHAINED = 32
# How far a scan looks above the last unwound frame.
SCAN_BYTES = 64 * 1024


class Frame:
    def __init__(self, address, module, how):
        self.address = address  # the instruction, or the return address
        self.module = module
        self.how = how  # 'context', 'unwind' or 'scan'


class UnwindFailed(Exception):
    pass


def _qword(dump, address):
    value = dump.qword(address)
    if value is None:
        raise UnwindFailed(f'no stack bytes at {address:#x}')
    return value


def _slots(symbol, info_rva):
    """Flags, prolog size, frame register and offset, the unwind codes as
    (prolog offset, operation, operation info, extra slots), and the RVA
    after them."""
    header = symbol.read(info_rva, 4)
    flags = header[0] >> 3
    prolog, count = header[1], header[2]
    frame_register, frame_offset = header[3] & 0xF, header[3] >> 4
    raw = symbol.read(info_rva + 4, 2 * count)
    slots = [struct.unpack_from('<BB', raw, 2 * i) for i in range(count)]
    after = info_rva + 4 + 2 * ((count + 1) & ~1)
    return flags, prolog, frame_register, frame_offset, slots, after


def _extra(operation, info):
    """How many slots an operation's operands take after its own."""
    if operation == ALLOC_LARGE:
        return 1 if info == 0 else 2
    if operation in (SAVE_NONVOL, SAVE_XMM128):
        return 1
    if operation in (SAVE_NONVOL_FAR, SAVE_XMM128_FAR):
        return 2
    if operation in (6, 7):  # SAVE_XMM / SAVE_XMM_FAR of version 1 layouts
        return operation - 5
    return 0


def _undo(dump, symbol, info_rva, offset, registers):
    """Undoes one function's prolog codes on `registers`; returns the RIP
    when a machine frame gave it, else None."""
    for _ in range(MOST_CHAINED):
        flags, prolog, frame_register, frame_offset, slots, after = _slots(
            symbol, info_rva)
        i = 0
        while i < len(slots):
            code_offset, op_byte = slots[i]
            operation, info = op_byte & 0xF, op_byte >> 4
            extra = _extra(operation, info)
            if i + extra >= len(slots):
                raise UnwindFailed('unwind codes cut short')
            operands = [slots[i + k][0] | slots[i + k][1] << 8
                        for k in range(1, extra + 1)]
            i += 1 + extra
            # A code whose instruction has not run yet is skipped.
            if offset is not None and offset < prolog and code_offset > offset:
                continue
            rsp = registers[RSP]
            if operation == PUSH_NONVOL:
                registers[info] = _qword(dump, rsp)
                registers[RSP] = rsp + 8
            elif operation == ALLOC_LARGE:
                size = (operands[0] * 8 if info == 0
                        else operands[0] | operands[1] << 16)
                registers[RSP] = rsp + size
            elif operation == ALLOC_SMALL:
                registers[RSP] = rsp + info * 8 + 8
            elif operation == SET_FPREG:
                registers[RSP] = registers[frame_register] - frame_offset * 16
            elif operation == SAVE_NONVOL:
                registers[info] = _qword(dump, rsp + operands[0] * 8)
            elif operation == SAVE_NONVOL_FAR:
                registers[info] = _qword(dump, rsp + (operands[0] | operands[1] << 16))
            elif operation == PUSH_MACHFRAME:
                at = rsp + (8 if info else 0)
                rip = _qword(dump, at)
                registers[RSP] = _qword(dump, at + 24)
                return rip
            elif operation not in (SAVE_XMM128, SAVE_XMM128_FAR, 6, 7):
                raise UnwindFailed(f'unknown unwind operation {operation}')
        if not flags & CHAIN_INFO:
            return None
        # The chained function's codes all ran before this part began.
        _, _, info_rva = struct.unpack_from('<III', symbol.read(after, 12))
        offset = None
    raise UnwindFailed('unwind information chained too deep')


def _unwind_step(dump, symbols, registers, rip, first):
    """The caller's registers and RIP, or None at the stack's end."""
    module = dump.module_at(rip)
    symbol = symbols.for_module(module)
    if symbol is None:
        raise UnwindFailed('no symbols for the module')
    # A return address may be one past the call, which can be the next
    # function's start.
    rva = rip - module.base - (0 if first else 1)
    function = symbol.function_at(rva)
    if function is None:
        # A leaf function: no prolog, the return address on top.
        caller = None
    else:
        begin, _, info_rva = function
        caller = _undo(dump, symbol, info_rva, rva - begin, registers)
    if caller is None:
        caller = _qword(dump, registers[RSP])
        registers[RSP] += 8
    return caller


def _scan(dump, symbols, stack, rsp, frames):
    """Values on the stack above `rsp` that point into known modules' code."""
    start, data = stack
    low = max(rsp, start)
    high = min(start + len(data), low + SCAN_BYTES)
    for at in range(low + (-(low - start) % 8), high - 7, 8):
        if len(frames) >= MOST_FRAMES:
            return
        (value,) = struct.unpack_from('<Q', data, at - start)
        module = dump.module_at(value)
        symbol = symbols.for_module(module)
        if symbol and symbol.function_at(value - module.base - 1):
            frames.append(Frame(value, module, 'scan'))


def walk(dump, symbols, registers, rip, stack):
    """The frames of one thread, innermost first, and why unwinding stopped
    ('' when it reached the stack's end)."""
    registers = list(registers)
    frames = [Frame(rip, dump.module_at(rip), 'context')]
    stopped = ''
    frame_rsp = registers[RSP]
    while len(frames) < MOST_FRAMES:
        try:
            caller = _unwind_step(dump, symbols, registers, frames[-1].address,
                                  len(frames) == 1)
        except (UnwindFailed, NotPe, IndexError, struct.error, ValueError) as error:
            stopped = str(error)
            break
        if caller == 0:
            break
        if registers[RSP] <= frame_rsp:
            stopped = 'the stack pointer did not move up'
            break
        frame_rsp = registers[RSP]
        frames.append(Frame(caller, dump.module_at(caller), 'unwind'))
        if frames[-1].module is None:
            stopped = 'return address in no module'
            break
    if stopped:
        _scan(dump, symbols, stack, registers[RSP], frames)
    return frames, stopped
