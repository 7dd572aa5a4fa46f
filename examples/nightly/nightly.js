// The script procedures of the nightly example. The run loads this file
// because it sits beside nightly.ini under the same name, and
// ScriptLanguage=JScript in [Define] says how to read it (ECMAScript 5.1:
// var and function, no let, const or arrow functions).
//
// A task names a procedure with ScriptName=. The procedure runs inside the
// transaction of its list, through the same Application.Database as the
// stored queries, and answers true (or null) when its work is done; any
// other answer, or an uncaught error, fails the task and rolls the whole list
// back.

// Flags the open and late orders worth more than twice their average, for a
// person to follow up; the flags of the last run are cleared first.
function FlagBigOrders() {
  var db = Application.Database;
  var orders = [];
  var total = 0;
  var rs = db.OpenRecordset(
      "SELECT id, amount FROM orders WHERE status IN ('open', 'late') ORDER BY id");
  while (!rs.EOF) {
    orders.push({id: rs.Fields("id").Value, amount: rs.Fields("amount").Value});
    total += rs.Fields(1).Value;  // a field by position works as well as by name
    rs.MoveNext();
  }
  rs.Close();

  var limit = 2 * total / orders.length;
  var big = [];
  for (var i = 0; i < orders.length; i++) {
    if (orders[i].amount > limit) big.push(orders[i].id);
  }

  db.Execute("UPDATE orders SET flagged = 0 WHERE flagged = 1");
  if (big.length === 0) return true;
  db.Execute("UPDATE orders SET flagged = 1 WHERE id IN (" + big.join(", ") + ")");
  // RecordsAffected counts the rows of the last Execute: every order found
  // must have been flagged.
  return db.RecordsAffected === big.length;
}
