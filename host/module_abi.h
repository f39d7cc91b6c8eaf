/* The records and routines through which the host and the module reach each
 * other. Plain C: fixed-width fields, little-endian words, and an explicit
 * calling convention (the caller removes the arguments) on every routine.
 * On 32-bit targets every address is a 32-bit word and the layouts below are
 * the host's; on 64-bit builds the address fields are pointer-sized. */
#ifndef ZELK_MODULE_ABI_H
#define ZELK_MODULE_ABI_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(__i386__)
#define ZELK_CALL __cdecl
#else
#define ZELK_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AudioModuleRecord AudioModuleRecord;
typedef struct GuiCompanionRecord GuiCompanionRecord;
typedef struct ModuleEvent ModuleEvent;

/* Supplied by the host to makeModule; called by the module (only from inside
 * one of the host's own calls into it) with its own record address first and
 * 0.0 as the float. Returns a 32-bit value, or an address for some requests. */
typedef intptr_t(ZELK_CALL* HostCallback)(AudioModuleRecord* record, int32_t opcode, int32_t index,
                                          int32_t value, void* pointer, float floatArgument);

/* Called by the host with the record address; returns the opcode's result. */
typedef intptr_t(ZELK_CALL* DispatcherEntry)(AudioModuleRecord* record, int32_t opcode, int32_t index,
                                             int32_t value, void* pointer, float floatArgument);

/* Called by the host once per block with the record's object word, the first
 * sample's position within the pin blocks and the number of samples. */
typedef void(ZELK_CALL* ProcessFunction)(void* object, int32_t startOffset, int32_t count);

/* Called by the host with the record's object word and an event that the host
 * owns; the module reads it during the call only. */
typedef void(ZELK_CALL* EventEntry)(void* object, ModuleEvent* event);

/* Dispatcher of the inert companion; called with the companion's record. */
typedef intptr_t(ZELK_CALL* GuiDispatcherEntry)(GuiCompanionRecord* record, int32_t opcode, int32_t index,
                                                int32_t value, void* pointer, float floatArgument);

#define ZELK_AUDIO_MODULE_MAGIC 0x5345507B
#define ZELK_GUI_COMPANION_MAGIC 0x5345504D

/* Part of the module object; its address is the module's identity towards the
 * host from makeModule until dispatcher opcode 1 destroys it. */
struct AudioModuleRecord {
    int32_t magic;                   /* ZELK_AUDIO_MODULE_MAGIC */
    int32_t version;                 /* 1 */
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
    int32_t version;               /* 1 */
    GuiDispatcherEntry dispatcher; /* set at construction */
    void* hostHandle;              /* makeModule's fourth argument; never read */
    void* object;                  /* the companion */
    int32_t reserved[5];           /* 0 */
};

/* Delivered by the host through eventHandler (host-owned, valid during the
 * call), or built by the module for request 19 (valid during that request). */
struct ModuleEvent {
    int32_t timeStamp; /* sample clock at which the event applies */
    int32_t eventType; /* 0 pin state change, 2 host value, 21 deferred call */
    int32_t value1;    /* type 0: the new pin state; type 2: first value */
    int32_t value2;    /* type 2: its low 16 bits are passed on */
    intptr_t target;   /* type 0: pin index; type 21: the operation to call */
    int32_t reserved;  /* 0 in events the module builds; never read */
};

/* The routine in place and three words, visible through dispatcher opcode 13. */
typedef struct ProcessSetting {
    ProcessFunction routine;
    int32_t words[3];
} ProcessSetting;

/* One static instance for the whole library, refilled by every opcode 13. */
typedef struct ProcessSettingInfo {
    int32_t one;             /* 1 */
    int32_t settingSize;     /* size of a ProcessSetting */
    ProcessSetting* setting; /* the asking object's setting */
    int32_t zero;            /* 0 */
} ProcessSettingInfo;

/* Filled by the module for dispatcher opcode 6 in a record the host owns;
 * fields that a pin does not name keep what the host put there. The texts
 * are static and live as long as the library. */
typedef struct PinProperties {
    void* variableAddress;     /* the module field the host writes the pin's value into */
    int32_t direction;         /* PinDirection */
    int32_t datatype;          /* PinDatatype */
    const char* name;          /* display name */
    const char* defaultText;   /* default value, as text */
    const char* datatypeExtra; /* range text (Audio) or choice list (Enum) */
    int32_t flags;             /* bit 8: Repeat */
    int32_t unused;            /* never written */
} PinProperties;

/* Owned by the host and filled by getModuleProperties: four fields only. */
typedef struct ModuleProperties {
    const char* moduleName;
    const char* moduleIdentifier;
    const char* aboutText;
    int32_t hostWords[2]; /* the host's own; never written */
    int32_t moduleFlags;
} ModuleProperties;

/* The two exports. getModuleProperties fills the descriptor of module index
 * and returns 1, or 0 for an index the library does not offer. makeModule
 * returns the record address of a new object (type 1 module, type 2
 * companion) that belongs to the host until its opcode 1, or null. */
typedef int32_t(ZELK_CALL* GetModulePropertiesFunction)(int32_t index, ModuleProperties* properties);
typedef void*(ZELK_CALL* MakeModuleFunction)(int32_t index, int32_t type, HostCallback hostCallback,
                                             void* hostHandle);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#if INTPTR_MAX == INT32_MAX
static_assert(sizeof(AudioModuleRecord) == 48, "AudioModuleRecord layout");
static_assert(offsetof(AudioModuleRecord, hostHandle) == 8, "AudioModuleRecord layout");
static_assert(offsetof(AudioModuleRecord, object) == 12, "AudioModuleRecord layout");
static_assert(offsetof(AudioModuleRecord, dispatcher) == 20, "AudioModuleRecord layout");
static_assert(offsetof(AudioModuleRecord, processFunction) == 24, "AudioModuleRecord layout");
static_assert(offsetof(AudioModuleRecord, eventHandler) == 28, "AudioModuleRecord layout");
static_assert(offsetof(AudioModuleRecord, reserved) == 32, "AudioModuleRecord layout");
static_assert(sizeof(GuiCompanionRecord) == 40, "GuiCompanionRecord layout");
static_assert(offsetof(GuiCompanionRecord, dispatcher) == 8, "GuiCompanionRecord layout");
static_assert(offsetof(GuiCompanionRecord, hostHandle) == 12, "GuiCompanionRecord layout");
static_assert(offsetof(GuiCompanionRecord, object) == 16, "GuiCompanionRecord layout");
static_assert(sizeof(ModuleEvent) == 24, "ModuleEvent layout");
static_assert(offsetof(ModuleEvent, target) == 16, "ModuleEvent layout");
static_assert(offsetof(ModuleEvent, reserved) == 20, "ModuleEvent layout");
static_assert(sizeof(ProcessSetting) == 16, "ProcessSetting layout");
static_assert(sizeof(ProcessSettingInfo) == 16, "ProcessSettingInfo layout");
static_assert(offsetof(ProcessSettingInfo, setting) == 8, "ProcessSettingInfo layout");
static_assert(sizeof(PinProperties) == 32, "PinProperties layout");
static_assert(offsetof(PinProperties, datatype) == 8, "PinProperties layout");
static_assert(offsetof(PinProperties, name) == 12, "PinProperties layout");
static_assert(offsetof(PinProperties, defaultText) == 16, "PinProperties layout");
static_assert(offsetof(PinProperties, datatypeExtra) == 20, "PinProperties layout");
static_assert(offsetof(PinProperties, flags) == 24, "PinProperties layout");
static_assert(offsetof(ModuleProperties, moduleName) == 0, "ModuleProperties layout");
static_assert(offsetof(ModuleProperties, moduleIdentifier) == 4, "ModuleProperties layout");
static_assert(offsetof(ModuleProperties, aboutText) == 8, "ModuleProperties layout");
static_assert(offsetof(ModuleProperties, moduleFlags) == 20, "ModuleProperties layout");
#endif
#endif

#endif /* ZELK_MODULE_ABI_H */
