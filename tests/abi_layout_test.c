/* The boundary header as a C host sees it: it compiles as C99 -pedantic, and
 * its records and numbers are those the host application and our 64-bit
 * builds agree on. The tables here are written out on their own, not taken
 * from the header, so a change there must be matched here. */
#include <stdio.h>
#include <string.h>

#include "abi/zelk_module_abi.h"

/* One row of the layout table: the value this build's compiler produced beside the values a 32-bit
   and a 64-bit build must produce. Both expectations travel in the row, so the same table serves
   either build and main picks the column. */
typedef struct Field {
    const char* name;
    size_t actual;
    /* In a row made by SIZE these two hold whole record sizes, not offsets. */
    size_t offset32, offset64;
} Field;

/* The # operator spells the row's name from the arguments, as in "ModuleEvent.target", so a report
   names the field without a second list to keep in step. offsetof is a constant expression, which
   the static table below requires. */
#define FIELD(record, field, offset32, offset64) {#record "." #field, offsetof(record, field), offset32, offset64}
/* Has the same shape as a FIELD row, so one loop compares both kinds. */
#define SIZE(record, size32, size64) {"sizeof " #record, sizeof(record), size32, size64}

/* The columns part after the first address-sized field. In AudioModuleRecord, hostHandle starts at
   8 in both, but object follows at 12 or at 16. The size rows also cover the space after the last
   listed field: reserved starts at 32 of 48 bytes, so a shorter or longer tail shows up only in
   the size. */
static const Field fields[] = {
    FIELD(AudioModuleRecord, magic, 0, 0),
    FIELD(AudioModuleRecord, version, 4, 4),
    FIELD(AudioModuleRecord, hostHandle, 8, 8),
    FIELD(AudioModuleRecord, object, 12, 16),
    FIELD(AudioModuleRecord, dispatcher, 20, 32),
    FIELD(AudioModuleRecord, processFunction, 24, 40),
    FIELD(AudioModuleRecord, eventHandler, 28, 48),
    FIELD(AudioModuleRecord, reserved, 32, 56),
    SIZE(AudioModuleRecord, 48, 72),
    FIELD(GuiCompanionRecord, magic, 0, 0),
    FIELD(GuiCompanionRecord, dispatcher, 8, 8),
    FIELD(GuiCompanionRecord, hostHandle, 12, 16),
    FIELD(GuiCompanionRecord, object, 16, 24),
    SIZE(GuiCompanionRecord, 40, 56),
    FIELD(ModuleEvent, timeStamp, 0, 0),
    FIELD(ModuleEvent, eventType, 4, 4),
    FIELD(ModuleEvent, value1, 8, 8),
    FIELD(ModuleEvent, value2, 12, 12),
    FIELD(ModuleEvent, target, 16, 16),
    FIELD(ModuleEvent, reserved, 20, 24),
    SIZE(ModuleEvent, 24, 32),
    FIELD(ProcessSetting, words, 4, 8),
    SIZE(ProcessSetting, 16, 24),
    FIELD(ProcessSettingInfo, settingSize, 4, 4),
    FIELD(ProcessSettingInfo, setting, 8, 8),
    FIELD(ProcessSettingInfo, zero, 12, 16),
    SIZE(ProcessSettingInfo, 16, 24),
    FIELD(PinProperties, variableAddress, 0, 0),
    FIELD(PinProperties, direction, 4, 8),
    FIELD(PinProperties, datatype, 8, 12),
    FIELD(PinProperties, name, 12, 16),
    FIELD(PinProperties, defaultText, 16, 24),
    FIELD(PinProperties, datatypeExtra, 20, 32),
    FIELD(PinProperties, flags, 24, 40),
    SIZE(PinProperties, 32, 48),
    FIELD(ModuleProperties, moduleName, 0, 0),
    FIELD(ModuleProperties, moduleIdentifier, 4, 8),
    FIELD(ModuleProperties, aboutText, 8, 16),
    FIELD(ModuleProperties, moduleFlags, 20, 32),
};

/* long has only 32 bits on some 64-bit platforms; the largest value in the table, 0x5345507B,
   still fits there as a positive number. */
typedef struct Number {
    const char* name;
    long actual, expected;
} Number;

/* #name keeps the constant's own spelling, even where it is a macro, while (long)(name) gives its
   value. The cast also gives every row the type that %ld prints, whatever type the header uses. */
#define NUMBER(name, expected) {#name, (long)(name), expected}

/* Values need not be consecutive or unique across groups: the opcodes jump from 3 to 6, and
   ZELK_OPCODE_CLOSE and ZELK_GUI_OPCODE_CLOSE are both 1. Closing a gap in the header would
   therefore fail here. */
static const Number numbers[] = {
    NUMBER(ZELK_AUDIO_MODULE_MAGIC, 0x5345507BL),
    NUMBER(ZELK_GUI_COMPANION_MAGIC, 0x5345504DL),
    NUMBER(ZELK_RECORD_VERSION, 1),
    NUMBER(ZELK_MODULE_TYPE_AUDIO, 1),
    NUMBER(ZELK_MODULE_TYPE_GUI_COMPANION, 2),
    NUMBER(ZELK_OPCODE_OPEN, 0),
    NUMBER(ZELK_OPCODE_CLOSE, 1),
    NUMBER(ZELK_OPCODE_SET_SAMPLE_RATE, 2),
    NUMBER(ZELK_OPCODE_SET_BLOCK_SIZE, 3),
    NUMBER(ZELK_OPCODE_GET_PIN_PROPERTIES, 6),
    NUMBER(ZELK_OPCODE_HOST_8, 8),
    NUMBER(ZELK_OPCODE_HOST_12, 12),
    NUMBER(ZELK_OPCODE_GET_PROCESS_SETTING_INFO, 13),
    NUMBER(ZELK_GUI_OPCODE_CLOSE, 1),
    NUMBER(ZELK_EVENT_PIN_STATE, 0),
    NUMBER(ZELK_EVENT_TYPE_2, 2),
    NUMBER(ZELK_EVENT_DEFERRED_CALL, 21),
    NUMBER(ZELK_HOST_SET_OUTPUT_STATUS, 0),
    NUMBER(ZELK_HOST_IS_PIN_CONNECTED, 1),
    NUMBER(ZELK_HOST_GET_SAMPLE_CLOCK, 3),
    NUMBER(ZELK_HOST_SEND_TIMED_VALUE, 4),
    NUMBER(ZELK_HOST_GET_PIN_BLOCK, 7),
    NUMBER(ZELK_HOST_GET_BLOCK_START_CLOCK, 8),
    NUMBER(ZELK_HOST_REQUEST_SUSPEND, 10),
    NUMBER(ZELK_HOST_GET_PIN_COUNT, 14),
    NUMBER(ZELK_HOST_SCHEDULE_EVENT, 19),
    NUMBER(ZELK_HOST_PROCESS_FUNCTION_CHANGED, 22),
    NUMBER(ZELK_PIN_STATE_IDLE, 0),
    NUMBER(ZELK_PIN_STATE_ONE_SHOT, 1),
    NUMBER(ZELK_PIN_STATE_STREAMING, 2),
    NUMBER(ZELK_PIN_DIRECTION_IN, 0),
    NUMBER(ZELK_PIN_DIRECTION_OUT, 1),
    NUMBER(ZELK_PIN_DIRECTION_PARAMETER, 3),
    NUMBER(ZELK_PIN_DATATYPE_ENUM, 0),
    NUMBER(ZELK_PIN_DATATYPE_TEXT, 1),
    NUMBER(ZELK_PIN_DATATYPE_BOOL, 4),
    NUMBER(ZELK_PIN_DATATYPE_AUDIO, 5),
    NUMBER(ZELK_PIN_DATATYPE_FLOAT, 6),
    NUMBER(ZELK_PIN_FLAG_REPEAT, 8),
};

/* The magic words as the host reads them: bytes in memory, little-endian. */
static int magicBytes(void) {
    /* Lowest byte first: 0x5345507B has to lie in memory as 7B 50 45 53. A big-endian build would
       store 53 first and fail, although the number itself compares equal in the table above. */
    static const unsigned char module[4] = {0x7B, 0x50, 0x45, 0x53}, companion[4] = {0x4D, 0x50, 0x45, 0x53};
    AudioModuleRecord record;
    GuiCompanionRecord gui;
    /* Zeroed first, so that the four bytes compared have a defined value even where magic does not
       fill them. */
    memset(&record, 0, sizeof record);
    memset(&gui, 0, sizeof gui);
    record.magic = ZELK_AUDIO_MODULE_MAGIC;
    gui.magic = ZELK_GUI_COMPANION_MAGIC;
    /* Compares from the start of each record, so this also relies on magic being at offset 0,
       which the field table checks by itself. */
    return memcmp(&record, module, 4) == 0 && memcmp(&gui, companion, 4) == 0;
}

/* A mismatch is reported and counted but does not end the run, so a single run lists every wrong
   row. Only an address size without a column stops it early. */
int main(void) {
    const int wide = sizeof(void*) == 8;
    size_t i;
    int failures = 0;
    /* Without this exit, any size other than 8 would be held against the 32-bit column and give a
       list of meaningless mismatches. */
    if (sizeof(void*) != 4 && sizeof(void*) != 8) {
        printf("addresses of %u bytes: no layout for them\n", (unsigned)sizeof(void*));
        return 1;
    }
    for (i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        const size_t expected = wide ? fields[i].offset64 : fields[i].offset32;
        if (fields[i].actual == expected) continue;
        /* size_t can be wider than unsigned, and an argument that does not match %u is undefined
           behaviour, hence the casts. */
        printf("%s: %u, expected %u\n", fields[i].name, (unsigned)fields[i].actual, (unsigned)expected);
        ++failures;
    }
    for (i = 0; i < sizeof numbers / sizeof numbers[0]; ++i) {
        if (numbers[i].actual == numbers[i].expected) continue;
        printf("%s: %ld, expected %ld\n", numbers[i].name, numbers[i].actual, numbers[i].expected);
        ++failures;
    }
    if (!magicBytes()) {
        printf("the magic words are not little-endian in memory\n");
        ++failures;
    }
    /* Printed on success as well: the row counts show how much was compared. */
    printf("%d-bit layout: %u fields, %u numbers, %d wrong\n", wide ? 64 : 32,
           (unsigned)(sizeof fields / sizeof fields[0]), (unsigned)(sizeof numbers / sizeof numbers[0]), failures);
    /* Reduced to 0 or 1 because many systems keep only the low 8 bits of an exit status: 256
       failures returned as a count would read as success. */
    return failures == 0 ? 0 : 1;
}
