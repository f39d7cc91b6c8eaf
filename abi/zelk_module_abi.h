/* The whole contract between a host and a module library: the records, the
 * routines each side calls, and the numbers that pass through them.
 *
 * Plain C99 (also valid C++): fixed-width fields, little-endian words, and the
 * caller-cleans-up calling convention (ZELK_CALL) on every routine. On 32-bit
 * targets every address is a 32-bit word and the layouts are the host
 * application's; on 64-bit targets they are ours: natural alignment with
 * pointer-sized address fields. Both offset tables are at the end of this
 * file and checked at compile time, so a change of layout is a decision.
 *
 * Threads: the module starts none; it works only inside a call from the host.
 * The host never makes two calls into one instance at the same time
 * (dispatcher, process routine and event routine alike); different instances
 * may be called from different threads at once. */
#ifndef ZELK_MODULE_ABI_H
#define ZELK_MODULE_ABI_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(__i386__)
#define ZELK_CALL __cdecl
#else
#define ZELK_CALL
#endif

/* A compile-time check in C++, C11 and C99 alike (C99: an array of negative
 * size stops the compile). */
#if defined(__cplusplus)
#define ZELK_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ZELK_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
#define ZELK_STATIC_ASSERT(condition, message) ZELK_STATIC_ASSERT_AT(condition, __LINE__)
#define ZELK_STATIC_ASSERT_AT(condition, line) ZELK_STATIC_ASSERT_NAMED(condition, line)
#define ZELK_STATIC_ASSERT_NAMED(condition, line) typedef char zelk_static_assert_##line[(condition) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* --- Numbers --- */

#define ZELK_AUDIO_MODULE_MAGIC 0x5345507B  /* bytes in memory 7B 50 45 53 */
#define ZELK_GUI_COMPANION_MAGIC 0x5345504D /* bytes in memory 4D 50 45 53 */
#define ZELK_RECORD_VERSION 1

/* makeModule's type argument. */
typedef enum ModuleType {
    ZELK_MODULE_TYPE_AUDIO = 1,        /* an audio module: AudioModuleRecord */
    ZELK_MODULE_TYPE_GUI_COMPANION = 2 /* its inert companion: GuiCompanionRecord */
} ModuleType;

/* The opcode of an AudioModuleRecord's dispatcher, compared as unsigned; any
 * other opcode does nothing and returns 0. */
typedef enum DispatcherOpcode {
    ZELK_OPCODE_OPEN = 0,                    /* builds the pins and prepares; returns 0 */
    ZELK_OPCODE_CLOSE = 1,                   /* closes and destroys the object; returns 1 */
    ZELK_OPCODE_SET_SAMPLE_RATE = 2,         /* floatArgument: samples per second */
    ZELK_OPCODE_SET_BLOCK_SIZE = 3,          /* value: samples */
    ZELK_OPCODE_GET_PIN_PROPERTIES = 6,      /* index: pin, pointer: PinProperties; 1 if declared */
    ZELK_OPCODE_HOST_8 = 8,                  /* the host's own; the module does nothing */
    ZELK_OPCODE_HOST_12 = 12,                /* the host's own (value, index, pointer); nothing */
    ZELK_OPCODE_GET_PROCESS_SETTING_INFO = 13 /* returns the address of a ProcessSettingInfo */
} DispatcherOpcode;

/* The companion's dispatcher has opcodes 0 to 10, all without effect, and: */
#define ZELK_GUI_OPCODE_CLOSE 1 /* destroys the companion; returns 1 */

/* ModuleEvent.eventType. A module acts on pin state changes; it may ignore
 * the other types, and ignores any type not listed. */
typedef enum ModuleEventType {
    ZELK_EVENT_PIN_STATE = 0,     /* value1: the new PinState, target: the pin index */
    ZELK_EVENT_TYPE_2 = 2,        /* the host's own: timeStamp, value1, low 16 bits of value2 */
    ZELK_EVENT_DEFERRED_CALL = 21 /* target: an operation the module scheduled for itself */
} ModuleEventType;

/* The opcode of a HostCallback request, with its index, value and pointer. */
typedef enum HostRequestCode {
    ZELK_HOST_SET_OUTPUT_STATUS = 0,        /* pin, new PinState, sample clock as a number */
    ZELK_HOST_IS_PIN_CONNECTED = 1,         /* pin, 0, null; non-zero: connected */
    ZELK_HOST_GET_SAMPLE_CLOCK = 3,         /* 0, 0, null; the current sample clock */
    ZELK_HOST_SEND_TIMED_VALUE = 4,         /* pin, value, sample clock */
    ZELK_HOST_GET_PIN_BLOCK = 7,            /* pin, 0, null; address of the pin's block */
    ZELK_HOST_GET_BLOCK_START_CLOCK = 8,    /* pin, 0, null; sample clock of its first sample */
    ZELK_HOST_REQUEST_SUSPEND = 10,         /* 0, 0, null; needs no answer */
    ZELK_HOST_GET_PIN_COUNT = 14,           /* 0, 0, null; pins the host holds, 0 or less: none */
    ZELK_HOST_SCHEDULE_EVENT = 19,          /* 0, 0, a ModuleEvent valid during the call */
    ZELK_HOST_PROCESS_FUNCTION_CHANGED = 22 /* 0, 0, null; the record's processFunction changed */
} HostRequestCode;

/* A pin's state, as events and SetOutputStatus carry it. OneShot lasts only
 * while the module is being told of it. */
typedef enum PinState {
    ZELK_PIN_STATE_IDLE = 0,
    ZELK_PIN_STATE_ONE_SHOT = 1,
    ZELK_PIN_STATE_STREAMING = 2
} PinState;

typedef enum PinDirection {
    ZELK_PIN_DIRECTION_IN = 0,
    ZELK_PIN_DIRECTION_OUT = 1,
    ZELK_PIN_DIRECTION_PARAMETER = 3
} PinDirection;

/* What a pin's field holds: Enum a 16-bit signed integer, Bool an 8-bit flag,
 * Audio the address of a block of 32-bit float samples, Float a 32-bit float.
 * Text (and the unnamed codes 2 and 3) are the host's alone. */
typedef enum PinDatatype {
    ZELK_PIN_DATATYPE_ENUM = 0,
    ZELK_PIN_DATATYPE_TEXT = 1,
    ZELK_PIN_DATATYPE_BOOL = 4,
    ZELK_PIN_DATATYPE_AUDIO = 5,
    ZELK_PIN_DATATYPE_FLOAT = 6
} PinDatatype;

/* PinProperties.flags bits. */
typedef enum PinFlag {
    ZELK_PIN_FLAG_REPEAT = 8 /* the last declared pin repeats over the host's further pins */
} PinFlag;

/* --- Routines --- */

typedef struct AudioModuleRecord AudioModuleRecord;
typedef struct GuiCompanionRecord GuiCompanionRecord;
typedef struct ModuleEvent ModuleEvent;

/* The host's, given to makeModule. Called by the module only from inside one
 * of the host's own calls into it, so on that call's thread, with its own
 * record address first and 0.0 as the float. The pointer it passes (the event
 * of request 19) is valid during the call only. Returns a 32-bit value, or an
 * address for request 7. */
typedef intptr_t(ZELK_CALL* HostCallback)(AudioModuleRecord* record, int32_t opcode, int32_t index,
                                          int32_t value, void* pointer, float floatArgument);

/* Called by the host with the record address: set-up (opcodes 2, 3, 6, then 0)
 * on the host's set-up thread before the first block, opcode 1 once at the
 * end, any other opcode between blocks. After opcode 1 the record is gone. */
typedef intptr_t(ZELK_CALL* DispatcherEntry)(AudioModuleRecord* record, int32_t opcode, int32_t index,
                                             int32_t value, void* pointer, float floatArgument);

/* Called by the host's audio thread once per block with the record's object
 * word, the first sample's position within the pin blocks and the number of
 * samples. The module reads and writes the blocks whose addresses the host
 * wrote into its Audio fields during this call only: a block must stay valid
 * until the call returns, and the host may hand a new one before every call. */
typedef void(ZELK_CALL* ProcessFunction)(void* object, int32_t startOffset, int32_t count);

/* Called by the host between blocks, on the thread that processes, with the
 * record's object word and an event the host owns; the module reads the event
 * during the call only. */
typedef void(ZELK_CALL* EventEntry)(void* object, ModuleEvent* event);

/* The companion's dispatcher; called by the host with the companion's record
 * until its opcode 1. */
typedef intptr_t(ZELK_CALL* GuiDispatcherEntry)(GuiCompanionRecord* record, int32_t opcode, int32_t index,
                                                int32_t value, void* pointer, float floatArgument);

/* --- Records --- */

/* Part of the module object; its address is the module's identity towards the
 * host from makeModule until dispatcher opcode 1 destroys it. */
struct AudioModuleRecord {
    int32_t magic;                   /* ZELK_AUDIO_MODULE_MAGIC */
    int32_t version;                 /* ZELK_RECORD_VERSION */
    void* hostHandle;                /* makeModule's fourth argument; never read by the module */
    void* object;                    /* the module object, first argument of the two routines below */
    int32_t reserved0;               /* 0 */
    DispatcherEntry dispatcher;      /* set at construction */
    ProcessFunction processFunction; /* the routine in place; changes are announced by request 22 */
    EventEntry eventHandler;         /* set at construction */
    int32_t reserved[4];             /* 0 */
};

/* Part of the companion object; note its different order. */
struct GuiCompanionRecord {
    int32_t magic;                 /* ZELK_GUI_COMPANION_MAGIC */
    int32_t version;               /* ZELK_RECORD_VERSION */
    GuiDispatcherEntry dispatcher; /* set at construction */
    void* hostHandle;              /* makeModule's fourth argument; never read */
    void* object;                  /* the companion */
    int32_t reserved[5];           /* 0 */
};

/* Delivered by the host through eventHandler, or built by the module for
 * request 19. */
struct ModuleEvent {
    int32_t timeStamp; /* sample clock at which the event applies */
    int32_t eventType; /* ModuleEventType */
    int32_t value1;    /* pin state change: the new PinState; type 2: first value */
    int32_t value2;    /* type 2: its low 16 bits are passed on */
    intptr_t target;   /* pin state change: pin index; deferred call: the operation */
    int32_t reserved;  /* 0 in events the module builds; never read */
};

/* The routine in place and three words (always 0 here). */
typedef struct ProcessSetting {
    ProcessFunction routine;
    int32_t words[3];
} ProcessSetting;

/* Returned by opcode 13: one instance for the whole library, refilled by
 * every opcode 13 of any object; it describes the latest call only. */
typedef struct ProcessSettingInfo {
    int32_t one;             /* 1 */
    int32_t settingSize;     /* size of a ProcessSetting */
    ProcessSetting* setting; /* the asking object's setting, valid until its opcode 1 */
    int32_t zero;            /* 0 */
} ProcessSettingInfo;

/* Filled by the module for dispatcher opcode 6 in a record the host owns;
 * fields that a pin does not name keep what the host put there. The texts
 * are static and live as long as the library stays loaded; variableAddress
 * lives until the instance's opcode 1. */
typedef struct PinProperties {
    void* variableAddress;     /* the module field the host writes the pin's value into */
    int32_t direction;         /* PinDirection */
    int32_t datatype;          /* PinDatatype */
    const char* name;          /* display name */
    const char* defaultText;   /* default value, as text */
    const char* datatypeExtra; /* range text (Audio) or choice list (Enum) */
    int32_t flags;             /* PinFlag bits */
    int32_t unused;            /* never written */
} PinProperties;

/* Owned by the host and filled by getModuleProperties: four fields only. The
 * texts are static and live as long as the library stays loaded. */
typedef struct ModuleProperties {
    const char* moduleName;
    const char* moduleIdentifier;
    const char* aboutText;
    int32_t hostWords[2]; /* the host's own; never written */
    int32_t moduleFlags;
} ModuleProperties;

/* --- The two exports --- */

/* Called by the host on any thread, before or between instances. Fills the
 * descriptor of module `index` and returns 1, or returns 0 for an index the
 * library does not offer (the flags word is written either way). */
typedef int32_t(ZELK_CALL* GetModulePropertiesFunction)(int32_t index, ModuleProperties* properties);

/* Called by the host on its set-up thread. Returns the record address of a new
 * object of `type` (ModuleType), or null for another index or type or when
 * memory runs out. The object belongs to the host until its opcode 1; the
 * module keeps hostCallback and hostHandle until then. */
typedef void*(ZELK_CALL* MakeModuleFunction)(int32_t index, int32_t type, HostCallback hostCallback,
                                             void* hostHandle);

#ifdef __cplusplus
}
#endif

/* --- Layouts: byte offsets on 32-bit targets, then on 64-bit targets ---
 *
 *  AudioModuleRecord   32-bit  64-bit    GuiCompanionRecord  32-bit  64-bit
 *    magic                  0       0      magic                  0       0
 *    version                4       4      version                4       4
 *    hostHandle             8       8      dispatcher             8       8
 *    object                12      16      hostHandle            12      16
 *    reserved0             16      24      object                16      24
 *    dispatcher            20      32      reserved              20      32
 *    processFunction       24      40      (size)                40      56
 *    eventHandler          28      48
 *    reserved              32      56    ModuleEvent
 *    (size)                48      72      timeStamp              0       0
 *                                          eventType              4       4
 *  PinProperties                           value1                 8       8
 *    variableAddress        0       0      value2                12      12
 *    direction              4       8      target                16      16
 *    datatype               8      12      reserved              20      24
 *    name                  12      16      (size)                24      32
 *    defaultText           16      24
 *    datatypeExtra         20      32    ProcessSetting
 *    flags                 24      40      routine                0       0
 *    unused                28      44      words                  4       8
 *    (size)                32      48      (size)                16      24
 *
 *  ModuleProperties                      ProcessSettingInfo
 *    moduleName             0       0      one                    0       0
 *    moduleIdentifier       4       8      settingSize            4       4
 *    aboutText              8      16      setting                8       8
 *    hostWords             12      24      zero                  12      16
 *    moduleFlags           20      32      (size)                16      24
 *    (size)                24      40
 */
#define ZELK_LAYOUT(offset32, offset64) (sizeof(void*) == 4 ? (size_t)(offset32) : (size_t)(offset64))
#define ZELK_CHECK_FIELD(record, field, offset32, offset64) \
    ZELK_STATIC_ASSERT(offsetof(record, field) == ZELK_LAYOUT(offset32, offset64), #record "." #field " offset")
#define ZELK_CHECK_SIZE(record, size32, size64) \
    ZELK_STATIC_ASSERT(sizeof(record) == ZELK_LAYOUT(size32, size64), #record " size")

ZELK_STATIC_ASSERT(sizeof(void*) == 4 || sizeof(void*) == 8, "addresses of 32 or 64 bits");
ZELK_STATIC_ASSERT(sizeof(float) == 4 && sizeof(intptr_t) == sizeof(void*), "32-bit floats, pointer-sized intptr_t");
ZELK_STATIC_ASSERT(sizeof(HostCallback) == sizeof(void*), "routine addresses as wide as data addresses");

ZELK_CHECK_FIELD(AudioModuleRecord, magic, 0, 0);
ZELK_CHECK_FIELD(AudioModuleRecord, version, 4, 4);
ZELK_CHECK_FIELD(AudioModuleRecord, hostHandle, 8, 8);
ZELK_CHECK_FIELD(AudioModuleRecord, object, 12, 16);
ZELK_CHECK_FIELD(AudioModuleRecord, reserved0, 16, 24);
ZELK_CHECK_FIELD(AudioModuleRecord, dispatcher, 20, 32);
ZELK_CHECK_FIELD(AudioModuleRecord, processFunction, 24, 40);
ZELK_CHECK_FIELD(AudioModuleRecord, eventHandler, 28, 48);
ZELK_CHECK_FIELD(AudioModuleRecord, reserved, 32, 56);
ZELK_CHECK_SIZE(AudioModuleRecord, 48, 72);

ZELK_CHECK_FIELD(GuiCompanionRecord, magic, 0, 0);
ZELK_CHECK_FIELD(GuiCompanionRecord, version, 4, 4);
ZELK_CHECK_FIELD(GuiCompanionRecord, dispatcher, 8, 8);
ZELK_CHECK_FIELD(GuiCompanionRecord, hostHandle, 12, 16);
ZELK_CHECK_FIELD(GuiCompanionRecord, object, 16, 24);
ZELK_CHECK_FIELD(GuiCompanionRecord, reserved, 20, 32);
ZELK_CHECK_SIZE(GuiCompanionRecord, 40, 56);

ZELK_CHECK_FIELD(ModuleEvent, timeStamp, 0, 0);
ZELK_CHECK_FIELD(ModuleEvent, eventType, 4, 4);
ZELK_CHECK_FIELD(ModuleEvent, value1, 8, 8);
ZELK_CHECK_FIELD(ModuleEvent, value2, 12, 12);
ZELK_CHECK_FIELD(ModuleEvent, target, 16, 16);
ZELK_CHECK_FIELD(ModuleEvent, reserved, 20, 24);
ZELK_CHECK_SIZE(ModuleEvent, 24, 32);

ZELK_CHECK_FIELD(ProcessSetting, routine, 0, 0);
ZELK_CHECK_FIELD(ProcessSetting, words, 4, 8);
ZELK_CHECK_SIZE(ProcessSetting, 16, 24);

ZELK_CHECK_FIELD(ProcessSettingInfo, one, 0, 0);
ZELK_CHECK_FIELD(ProcessSettingInfo, settingSize, 4, 4);
ZELK_CHECK_FIELD(ProcessSettingInfo, setting, 8, 8);
ZELK_CHECK_FIELD(ProcessSettingInfo, zero, 12, 16);
ZELK_CHECK_SIZE(ProcessSettingInfo, 16, 24);

ZELK_CHECK_FIELD(PinProperties, variableAddress, 0, 0);
ZELK_CHECK_FIELD(PinProperties, direction, 4, 8);
ZELK_CHECK_FIELD(PinProperties, datatype, 8, 12);
ZELK_CHECK_FIELD(PinProperties, name, 12, 16);
ZELK_CHECK_FIELD(PinProperties, defaultText, 16, 24);
ZELK_CHECK_FIELD(PinProperties, datatypeExtra, 20, 32);
ZELK_CHECK_FIELD(PinProperties, flags, 24, 40);
ZELK_CHECK_FIELD(PinProperties, unused, 28, 44);
ZELK_CHECK_SIZE(PinProperties, 32, 48);

ZELK_CHECK_FIELD(ModuleProperties, moduleName, 0, 0);
ZELK_CHECK_FIELD(ModuleProperties, moduleIdentifier, 4, 8);
ZELK_CHECK_FIELD(ModuleProperties, aboutText, 8, 16);
ZELK_CHECK_FIELD(ModuleProperties, hostWords, 12, 24);
ZELK_CHECK_FIELD(ModuleProperties, moduleFlags, 20, 32);
ZELK_CHECK_SIZE(ModuleProperties, 24, 40);

#endif /* ZELK_MODULE_ABI_H */
