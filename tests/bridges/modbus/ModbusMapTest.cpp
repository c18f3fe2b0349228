// The register map through libmodbus as the client: what each table reads, what each write
// switches, and the exception every other request earns.
#include <cerrno>
#include <ostream>
#include <vector>

#include "ModbusFixture.h"
#include "bridges/modbus/ModbusTexts.h"

namespace {

using TBits = std::vector<std::uint8_t>;  // one byte per bit, as libmodbus hands them
using TRegisters = std::vector<std::uint16_t>;

// Inputs, outputs, then the two values that input registers 0 and 1 return: the registers read
// 200, 7, 0xA5, 0x3C.
const TDeviceState kState = Answering(0xA5, 0x3C, 200, 7);
const TBits kInputBits = {1, 0, 1, 0, 0, 1, 0, 1};   // 0xA5, line 0 first
const TBits kOutputBits = {0, 0, 1, 1, 1, 1, 0, 0};  // 0x3C

// What the four tables hold, read in one connection.
struct TTables {
  // libmodbus writes straight into these buffers, so each is sized for exactly the count that
  // ReadTables asks for.
  TBits Inputs = TBits(8);
  TBits Coils = TBits(8);
  TRegisters InputRegisters = TRegisters(4);
  TRegisters Holding = TRegisters(1);
  // The return value of each read in the order above: the number of items read, or -1 when the
  // request failed.
  int Results[4] = {};
};

// Does not stop at a failed read: that table keeps its zeros and its result says -1, so callers
// can check each table separately.
TTables ReadTables(modbus_t* client) {
  TTables tables;
  tables.Results[0] = modbus_read_input_bits(client, 0, 8, tables.Inputs.data());
  tables.Results[1] = modbus_read_bits(client, 0, 8, tables.Coils.data());
  tables.Results[2] = modbus_read_input_registers(client, 0, 4, tables.InputRegisters.data());
  tables.Results[3] = modbus_read_registers(client, 0, 1, tables.Holding.data());
  return tables;
}

}  // namespace

TEST_F(TModbusTest, EachTableReadsTheLastReportedState) {
  Host.State = kState;
  StartServer();
  TTables tables;
  TBits someInputs(3);
  TRegisters someRegisters(2);
  WithClient([&](modbus_t* client) {
    tables = ReadTables(client);
    // A read may start inside the table: bits 5 to 7 of 0xA5 are 1, 0, 1, and registers 2 and 3
    // are the input and output bytes.
    EXPECT_EQ(modbus_read_input_bits(client, 5, 3, someInputs.data()), 3);
    EXPECT_EQ(modbus_read_input_registers(client, 2, 2, someRegisters.data()), 2);
  });
  EXPECT_EQ(tables.Results[0], 8);
  EXPECT_EQ(tables.Results[1], 8);
  EXPECT_EQ(tables.Results[2], 4);
  EXPECT_EQ(tables.Results[3], 1);
  EXPECT_EQ(tables.Inputs, kInputBits);
  EXPECT_EQ(tables.Coils, kOutputBits);
  EXPECT_EQ(tables.InputRegisters, (TRegisters{200, 7, 0xA5, 0x3C}));
  // The one holding register carries the same byte as the eight coils.
  EXPECT_EQ(tables.Holding, TRegisters{0x3C});
  EXPECT_EQ(someInputs, (TBits{1, 0, 1}));
  EXPECT_EQ(someRegisters, (TRegisters{0xA5, 0x3C}));

  // The next poll's change is what the next request reads.
  Host.SetState(Answering(0x0F, 0x80, 1, 255));
  WithClient([&](modbus_t* client) { tables = ReadTables(client); });
  EXPECT_EQ(tables.Inputs, (TBits{1, 1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(tables.Coils, (TBits{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(tables.InputRegisters, (TRegisters{1, 255, 0x0F, 0x80}));
  EXPECT_EQ(tables.Holding, TRegisters{0x80});
}

// --- writes on a writable server: one switch each, answered with the new state in place

struct TWriteCase {
  const char* name;
  std::uint8_t outputsBefore;
  std::function<int(modbus_t*)> write;
  int result;  // what the libmodbus call returns on success
  // The lines the host is asked to switch. The values give their new state, and lines outside the
  // mask keep theirs: after = (before & ~mask) | values. For OneCoilOff that is 0xFF with mask
  // 0x80 and values 0x00, giving 0x7F.
  std::uint8_t mask;
  std::uint8_t values;
  std::uint8_t outputsAfter;
};

// Makes a failing case print its name instead of a byte dump.
void PrintTo(const TWriteCase& c, std::ostream* out) { *out << c.name; }

// The coil writes put only the addressed lines into the mask; a holding register write always
// covers all eight, mask 0xFF.
const TWriteCase kWriteCases[] = {
    {"OneCoilOn", 0x00, [](modbus_t* c) { return modbus_write_bit(c, 3, TRUE); }, 1, 0x08, 0x08,
     0x08},
    {"OneCoilOff", 0xFF, [](modbus_t* c) { return modbus_write_bit(c, 7, FALSE); }, 1, 0x80, 0x00,
     0x7F},
    {"SeveralCoils", 0x00,
     [](modbus_t* c) {
       // The first element belongs to the start address, coil 2. Four coils from there give the
       // mask 0x0F << 2 = 0x3C, and 1, 0, 1, 1 is 0x0D, shifted to 0x34.
       const std::uint8_t bits[] = {1, 0, 1, 1};
       return modbus_write_bits(c, 2, 4, bits);
     },
     4, 0x3C, 0x34, 0x34},
    {"EveryCoil", 0xFF,
     [](modbus_t* c) {
       // Coil 0 is first, so the odd coils are on: 0xAA.
       const std::uint8_t bits[] = {0, 1, 0, 1, 0, 1, 0, 1};
       return modbus_write_bits(c, 0, 8, bits);
     },
     8, 0xFF, 0xAA, 0xAA},
    {"HoldingRegister", 0x00, [](modbus_t* c) { return modbus_write_register(c, 0, 0x81); }, 1,
     0xFF, 0x81, 0x81},
    {"HoldingRegisters", 0x18,
     [](modbus_t* c) {
       const std::uint16_t value = 0x42;
       return modbus_write_registers(c, 0, 1, &value);
     },
     1, 0xFF, 0x42, 0x42},
};

class ModbusWriteTest : public TModbusTest, public ::testing::WithParamInterface<TWriteCase> {};

TEST_P(ModbusWriteTest, SwitchesOnceAndReadsBackTheNewOutputs) {
  const TWriteCase& c = GetParam();
  // Inputs, outputs and the two values all differ from the expected results, so reading the wrong
  // source cannot pass by chance.
  Host.State = Answering(0x01, c.outputsBefore, 10, 20);
  Options.Writable = true;
  StartServer();
  int result = 0;
  std::uint16_t clientPort = 0;
  TTables tables;
  WithClient([&](modbus_t* client) {
    // Has to be asked while the socket is open; the port identifies this client in the switch
    // record and in the log.
    clientPort = LocalPort(client);
    result = c.write(client);
    // Read in the same connection right after the write, with no new state set by the test in
    // between, so the result must already be in place when the write is answered.
    tables = ReadTables(client);
  });
  EXPECT_EQ(result, c.result) << modbus_strerror(errno);
  // One entry exactly: a write of several coils must reach the host as a single switch, not as one
  // per coil.
  const std::vector<TRecordingHost::TSwitch> expected = {
      {c.mask, c.values, ModbusPeerText(clientPort)}};
  EXPECT_EQ(Host.Switches, expected);
  EXPECT_EQ(Host.Count(ModbusPeerText(clientPort) + " hat geschaltet."), 1) << LogText();
  // The new output byte is visible in three places, input register 3, the holding register and the
  // coils, and they must agree.
  EXPECT_EQ(tables.InputRegisters[3], c.outputsAfter);
  EXPECT_EQ(tables.Holding[0], c.outputsAfter);
  EXPECT_EQ(modbus_get_byte_from_bits(tables.Coils.data(), 0, 8), c.outputsAfter);
}

// The case names end up in the test names, so they must be unique and free of spaces and hyphens.
INSTANTIATE_TEST_SUITE_P(Writes, ModbusWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- requests that earn an exception and change nothing

struct TRefusedCase {
  const char* name;
  std::function<int(modbus_t*)> request;
  int error;  // errno of the libmodbus call: MODBUS_ENOBASE + the exception code
};

void PrintTo(const TRefusedCase& c, std::ostream* out) { *out << c.name; }

// Three exceptions are told apart: an address outside the map (EMBXILADD), a value the register
// cannot take (EMBXILVAL) and a function that is not offered (EMBXILFUN).
const TRefusedCase kRefusedCases[] = {
    {"DiscreteInputsPastTheMap",
     [](modbus_t* c) {
       // One more than the eight inputs. The buffer still has room for all nine, in case the
       // server should answer.
       std::uint8_t bits[9];
       return modbus_read_input_bits(c, 0, 9, bits);
     },
     EMBXILADD},
    {"CoilPastTheMap",
     [](modbus_t* c) {
       std::uint8_t bit;
       return modbus_read_bits(c, 8, 1, &bit);
     },
     EMBXILADD},
    {"InputRegistersPastTheMap",
     [](modbus_t* c) {
       std::uint16_t registers[2];
       return modbus_read_input_registers(c, 7, 2, registers);
     },
     EMBXILADD},
    {"HoldingRegisterOne",
     [](modbus_t* c) {
       std::uint16_t value;
       return modbus_read_registers(c, 1, 1, &value);
     },
     EMBXILADD},
    {"CoilWritePastTheMap", [](modbus_t* c) { return modbus_write_bit(c, 8, TRUE); }, EMBXILADD},
    {"CoilsWritePastTheMap",
     [](modbus_t* c) {
       // Coils 6 and 7 exist and 8 does not. The whole request is refused; a partial write would
       // show, because 6 and 7 are off in 0x3C.
       const std::uint8_t bits[] = {1, 1, 1};
       return modbus_write_bits(c, 6, 3, bits);
     },
     EMBXILADD},
    {"RegisterWriteToOne", [](modbus_t* c) { return modbus_write_register(c, 1, 5); }, EMBXILADD},
    {"TwoRegistersWritten",
     [](modbus_t* c) {
       // Register 0 exists, but the range reaches into register 1, so not even the first value is
       // applied.
       const std::uint16_t values[] = {1, 2};
       return modbus_write_registers(c, 0, 2, values);
     },
     EMBXILADD},
    {"RegisterValueAbove255", [](modbus_t* c) { return modbus_write_register(c, 0, 256); },
     EMBXILVAL},
    {"RegistersValueAbove255",
     [](modbus_t* c) {
       // Fits a Modbus register but not the eight outputs. Cutting it to its low byte would switch
       // everything on, and 256 would switch everything off.
       const std::uint16_t value = 0x1FF;
       return modbus_write_registers(c, 0, 1, &value);
     },
     EMBXILVAL},
    {"MaskWriteRegister", [](modbus_t* c) { return modbus_mask_write_register(c, 0, 0, 0xFF); },
     EMBXILFUN},
    {"WriteAndReadRegisters",
     [](modbus_t* c) {
       // Address and value would both be accepted by a plain register write, so the refusal can
       // only be about the function.
       const std::uint16_t value = 0xFF;
       std::uint16_t read;
       return modbus_write_and_read_registers(c, 0, 1, &value, 0, 1, &read);
     },
     EMBXILFUN},
    {"ReportServerId",
     [](modbus_t* c) {
       std::uint8_t id[64];
       return modbus_report_slave_id(c, sizeof id, id);
     },
     EMBXILFUN},
};

class ModbusRefusedTest : public TModbusTest, public ::testing::WithParamInterface<TRefusedCase> {};

TEST_P(ModbusRefusedTest, AnswersTheExceptionAndChangesNothing) {
  const TRefusedCase& c = GetParam();
  Host.State = kState;
  // Writable, so that a refusal comes from the request itself and not from read-only mode.
  Options.Writable = true;
  StartServer();
  int result = 0;
  int error = 0;
  TTables tables;
  WithClient([&](modbus_t* client) {
    result = c.request(client);
    // Saved at once, because the reads that follow make further calls that may change errno.
    error = errno;
    // Also shows that the connection survives an exception and goes on being served.
    tables = ReadTables(client);
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, c.error) << modbus_strerror(error);
  EXPECT_TRUE(Host.Switches.empty());
  EXPECT_EQ(tables.Coils, kOutputBits);
  EXPECT_EQ(tables.Holding, TRegisters{0x3C});
}

INSTANTIATE_TEST_SUITE_P(Exceptions, ModbusRefusedTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every refused write is answered; the log has the first and, by the rule for repeated
// lines, the count of the others.
TEST_F(TModbusTest, ReadOnlyServerRefusesEveryWriteWithALineByTheRule) {
  Host.State = kState;
  StartServer();
  std::vector<int> results;
  std::vector<int> errors;
  std::uint16_t clientPort = 0;
  TTables tables;
  WithClient([&](modbus_t* client) {
    clientPort = LocalPort(client);
    const std::uint8_t bits[] = {1, 1};
    const std::uint16_t value = 1;
    for (const int result :
         {modbus_write_bit(client, 0, TRUE), modbus_write_bits(client, 0, 2, bits),
          modbus_write_register(client, 0, 1), modbus_write_registers(client, 0, 1, &value)}) {
      results.push_back(result);
      errors.push_back(errno);
    }
    tables = ReadTables(client);
  });
  EXPECT_EQ(results, std::vector<int>(4, -1));
  EXPECT_EQ(errors, std::vector<int>(4, EMBXILFUN));
  EXPECT_TRUE(Host.Switches.empty());
  // The first refusal is logged at once with the client's address and port; the other three are
  // only counted.
  EXPECT_EQ(Host.Count(ModbusPeerText(clientPort) + texts::kModbusWriteRefused), 1) << LogText();
  EXPECT_EQ(tables.Results[3], 1);  // reads go on
  EXPECT_EQ(tables.Coils, kOutputBits);
  Server->Stop();  // the count pending goes out with the stop
  // Four refused writes less the one already logged make 3. This line names the address without a
  // port.
  EXPECT_EQ(Host.Count(std::string(texts::kModbusPeerPrefix) + "127.0.0.1" +
                       texts::kModbusRefusedCount + "3" + texts::kModbusRefusedCountEnd),
            1)
      << LogText();
}

TEST_F(TModbusTest, DeviceAwayAnswersEveryRequestWithGatewayTargetFailed) {
  Host.State = kState;
  Options.Writable = true;
  StartServer();
  // Only the link is named, so the other fields take their defaults. Connected alone is not enough
  // to be served: the device must also be answering.
  Host.SetState({.Link = TDeviceLink::Connected});  // the poll failed
  std::vector<int> errors;
  TTables tables;
  WithClient([&](modbus_t* client) {
    std::uint8_t bits[8];
    std::uint16_t value;
    std::uint8_t id[64];
    for (const int result :
         {modbus_read_input_bits(client, 0, 8, bits), modbus_read_registers(client, 0, 1, &value),
          modbus_write_bit(client, 0, TRUE), modbus_write_register(client, 0, 1),
          modbus_report_slave_id(client, sizeof id, id)}) {
      errors.push_back(result == -1 ? errno : 0);
    }
  });
  EXPECT_EQ(errors, std::vector<int>(5, EMBXGTAR));
  EXPECT_TRUE(Host.Switches.empty());

  Host.SetState(kState);  // it answers again
  // A new client is served without restarting the server; the reported state alone decides.
  WithClient([&](modbus_t* client) { tables = ReadTables(client); });
  EXPECT_EQ(tables.Results[0], 8);
  EXPECT_EQ(tables.Inputs, kInputBits);
}

TEST_F(TModbusTest, WriteThatTheDeviceDoesNotTakeAnswersGatewayTargetFailed) {
  Host.State = kState;
  Options.Writable = true;
  StartServer();
  // The reported state still says the device answers, so the failure appears only when the switch
  // is attempted, unlike in the test before.
  Host.Reachable = false;
  int result = 0;
  int error = 0;
  WithClient([&](modbus_t* client) {
    result = modbus_write_bit(client, 0, TRUE);
    // Kept right after the call, before anything else can overwrite errno.
    error = errno;
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EMBXGTAR) << modbus_strerror(error);
  EXPECT_EQ(Host.Count(TRecordingHost::kDeviceLost), 1);

  Host.Reachable = true;
  WithClient([&](modbus_t* client) { result = modbus_write_bit(client, 0, TRUE); });
  EXPECT_EQ(result, 1);
  // 0x3C with coil 0 added; the other outputs stay as they were.
  EXPECT_EQ(Host.State.Outputs, 0x3D);
}
